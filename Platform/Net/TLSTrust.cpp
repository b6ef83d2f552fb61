#include "Platform/Net/TLSTrust.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace Net::TLSTrust {

namespace {

struct Trust {
    std::mutex mutex;
    std::string path;
    std::vector<std::shared_ptr<X509>> certificates;
};

Trust& trust() {
    static Trust* shared = new Trust();  // lives as long as connections may use it
    return *shared;
}

}  // namespace

bool setAdditionalTrustedCertificatesFile(const std::string& pemPath) {
    std::vector<std::shared_ptr<X509>> loaded;
    if (!pemPath.empty()) {
        FILE* file = std::fopen(pemPath.c_str(), "r");
        if (file == nullptr) return false;
        while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            loaded.emplace_back(certificate, X509_free);
        }
        std::fclose(file);
        if (loaded.empty()) return false;
    }
    std::lock_guard lock(trust().mutex);
    trust().path = pemPath;
    trust().certificates = std::move(loaded);
    return true;
}

std::string additionalTrustedCertificatesFile() {
    std::lock_guard lock(trust().mutex);
    return trust().path;
}

void addAdditionalCertificatesToStore(void* x509Store) {
    auto* store = static_cast<X509_STORE*>(x509Store);
    std::lock_guard lock(trust().mutex);
    for (const auto& certificate : trust().certificates) {
        X509_STORE_add_cert(store, certificate.get());  // a duplicate is refused harmlessly
    }
}

}  // namespace Net::TLSTrust
