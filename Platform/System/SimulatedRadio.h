#pragma once
// The simulated radio's air, shared by every client process of this user on the machine: each
// process is one device, and what a device puts on the air (a beacon, or a Bluetooth LE
// advertisement with its GATT services) is a small JSON file in one rendezvous folder. Listeners
// read the folder; an entry whose process has ended (even by SIGKILL) is not heard and is swept.
//
// The folder is $HUXLO_RADIO_DIR when set, else "huxlo-radio" in $XDG_RUNTIME_DIR, else
// "huxlo-radio-<uid>" in the temporary folder; it is created owner-only (0700) and entries are
// written owner-only (0600); a folder that is not this user's own directory is not used (nothing
// is heard or put on the air). Tests give each process a folder of its own, so parallel test
// processes never hear each other.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace SimulatedRadio {

// Empty when there is no usable folder.
std::string folder();

// One thing this process puts on the air. Publishing replaces what the endpoint said before;
// withdrawing (or the endpoint's end) takes it off the air.
class Endpoint {
public:
    Endpoint();
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Its name on the air, unique on the machine ("<pid>-<process start>-<n>").
    const std::string& identifier() const { return identifier_; }
    bool publish(const nlohmann::json& entry);
    void withdraw();

private:
    std::string identifier_;
    bool published_ = false;
};

struct Heard {
    std::string identifier;
    nlohmann::json entry;
    bool ownProcess = false;
};

// Everything on the air now, this process's own endpoints included, in a stable order.
std::vector<Heard> onAir();
// What one endpoint says now; null when it is off the air.
nlohmann::json entryOf(const std::string& identifier);

}  // namespace SimulatedRadio
