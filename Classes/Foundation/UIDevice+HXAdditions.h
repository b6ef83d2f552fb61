// Whether the device can phone and text.
#pragma once

namespace UIDeviceHXAdditions {

// The device can send text messages: the application can open "sms://5555555555", or the
// platform's own text composer can send (on the desktop it writes what it sends to the outbox).
bool canSendTexts();

// The device can text (as above) and call: it can also open "tel://5555555555".
bool supportsTelephony();

}  // namespace UIDeviceHXAdditions
