// A multipart/form-data body: form fields and file parts, each with its own headers, between
// boundary lines.
#pragma once

#include "Platform/Net/HTTPHeaders.h"
#include "Platform/Net/HTTPRequest.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Net {

class MultipartFormData {
public:
    MultipartFormData();
    explicit MultipartFormData(std::string boundary);

    // A file part from bytes in memory.
    void appendPartWithFileDataNameFileNameMimeType(std::string data, const std::string& name,
                                                    const std::string& fileName, const std::string& mimeType);
    // A file part read from disk while sending; false when the file cannot be read.
    bool appendPartWithFileURLNameFileNameMimeType(const std::string& path, const std::string& name,
                                                   const std::string& fileName, const std::string& mimeType);
    // A plain form field.
    void appendPartWithFormDataName(std::string data, const std::string& name);
    // A part with headers of the caller's.
    void appendPartWithHeadersBody(const HTTPHeaders& headers, std::string body);
    // Every pair of a parameter dictionary as a form field (nested keys as in form encoding).
    void appendParameters(const nlohmann::json& parameters);

    const std::string& boundary() const { return boundary_; }
    // "multipart/form-data; boundary=..."
    std::string contentType() const;
    // The finished body, closing boundary included.
    HTTPBody body() const;

private:
    void beginPart(const HTTPHeaders& headers);

    std::string boundary_;
    HTTPBody body_;
};

}  // namespace Net
