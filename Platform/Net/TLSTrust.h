// Which certificate authorities the HTTP client and the WebSocket trust: the system's, plus those
// of an optional PEM file (a service behind a private authority, such as a local test server).
// Chain and host-name verification stay on whatever is set here; nothing turns them off.
#pragma once

#include <string>

namespace Net::TLSTrust {

// Trusts the certificates of the PEM file in addition to the system's, for connections opened
// from now on. False when the file holds no certificate. "" goes back to the system's alone.
bool setAdditionalTrustedCertificatesFile(const std::string& pemPath);
std::string additionalTrustedCertificatesFile();

// Adds the additional certificates to an OpenSSL certificate store (used by both clients).
void addAdditionalCertificatesToStore(void* x509Store);

}  // namespace Net::TLSTrust
