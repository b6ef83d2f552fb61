#include "Platform/Net/MultipartFormData.h"

#include "Platform/Net/URLEncoding.h"

#include <openssl/rand.h>

#include <cstdio>
#include <random>

namespace Net {

namespace {

std::string randomBoundary() {
    unsigned char bytes[12];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    std::string text = "Boundary+";
    char hex[3];
    for (unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    return text;
}

// Quotes and line breaks in a field or file name would end the header early.
std::string quotedHeaderValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out.push_back(c);
    }
    return out;
}

}  // namespace

MultipartFormData::MultipartFormData() : boundary_(randomBoundary()) {}

MultipartFormData::MultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {}

void MultipartFormData::beginPart(const HTTPHeaders& headers) {
    std::string head = "--" + boundary_ + "\r\n";
    for (const auto& [name, value] : headers.fields()) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    body_.appendBytes(std::move(head));
}

void MultipartFormData::appendPartWithFileDataNameFileNameMimeType(std::string data, const std::string& name,
                                                                   const std::string& fileName,
                                                                   const std::string& mimeType) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", "form-data; name=\"" + quotedHeaderValue(name) + "\"; filename=\"" +
                                           quotedHeaderValue(fileName) + "\"");
    headers.set("Content-Type", mimeType);
    appendPartWithHeadersBody(headers, std::move(data));
}

bool MultipartFormData::appendPartWithFileURLNameFileNameMimeType(const std::string& path, const std::string& name,
                                                                  const std::string& fileName,
                                                                  const std::string& mimeType) {
    HTTPBody probe;
    if (!probe.appendFile(path)) return false;
    HTTPHeaders headers;
    headers.set("Content-Disposition", "form-data; name=\"" + quotedHeaderValue(name) + "\"; filename=\"" +
                                           quotedHeaderValue(fileName) + "\"");
    headers.set("Content-Type", mimeType);
    beginPart(headers);
    body_.appendFile(path);
    body_.appendBytes("\r\n");
    return true;
}

void MultipartFormData::appendPartWithFormDataName(std::string data, const std::string& name) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", "form-data; name=\"" + quotedHeaderValue(name) + "\"");
    appendPartWithHeadersBody(headers, std::move(data));
}

void MultipartFormData::appendPartWithHeadersBody(const HTTPHeaders& headers, std::string body) {
    beginPart(headers);
    body.append("\r\n");
    body_.appendBytes(std::move(body));
}

void MultipartFormData::appendParameters(const nlohmann::json& parameters) {
    for (const auto& [field, value] : URLEncoding::queryPairsFromParameters(parameters)) {
        appendPartWithFormDataName(value.value_or(std::string()), field);
    }
}

std::string MultipartFormData::contentType() const {
    return "multipart/form-data; boundary=" + boundary_;
}

HTTPBody MultipartFormData::body() const {
    HTTPBody finished = body_;
    finished.appendBytes("--" + boundary_ + "--\r\n");
    return finished;
}

}  // namespace Net
