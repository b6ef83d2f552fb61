// Whether the device can phone and text.
#pragma once

namespace UIDeviceHXAdditions {

// The application can open both "sms://5555555555" and "tel://5555555555".
bool supportsTelephony();

}  // namespace UIDeviceHXAdditions
