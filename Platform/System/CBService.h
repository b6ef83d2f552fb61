#pragma once
// Bluetooth LE GATT services and characteristics, as a device publishes them and as a central
// reads them from a remote device. UUIDs are their string forms.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum CBCharacteristicProperties : int {
    CBCharacteristicPropertyRead = 0x02,
};

enum CBAttributePermissions : int {
    CBAttributePermissionsReadable = 0x01,
};

class CBCharacteristic {
public:
    CBCharacteristic(std::string uuid, int properties, std::vector<std::uint8_t> value, int permissions)
        : UUID(std::move(uuid)), properties(properties), value(std::move(value)), permissions(permissions) {}
    std::string UUID;
    int properties = 0;
    std::vector<std::uint8_t> value;
    int permissions = 0;
};
using CBMutableCharacteristic = CBCharacteristic;

class CBService {
public:
    CBService(std::string uuid, bool primary) : UUID(std::move(uuid)), isPrimary(primary) {}
    std::string UUID;
    bool isPrimary = true;
    std::vector<std::shared_ptr<CBCharacteristic>> characteristics;
};
using CBMutableService = CBService;
