#pragma once
// Where screen tests write their pictures: build/<preset>/screens/NAME.png.

#include "Platform/Foundation/FileSystem.h"

#include <string>

namespace HuxloTest {

inline std::string screenPicturePath(const std::string& name) {
#ifdef HUXLO_SCREENS_DIR
    const std::string folder = HUXLO_SCREENS_DIR;
#else
    const std::string folder = "screens";
#endif
    FileSystem::createDirectory(folder);
    return folder + "/" + name + ".png";
}

}  // namespace HuxloTest
