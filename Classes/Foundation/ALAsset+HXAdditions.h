// Photo-library asset and album additions: the GIF test, the whole data, and the video-only album flag.
#pragma once

#include "Platform/System/ALAssetsLibrary.h"

#include <memory>

namespace ALAssetHXAdditions {

// The default representation's type is GIF.
bool isGIF(const ALAsset& asset);
// Every byte of the default representation, read at once; the length is what was actually read.
Media::Bytes assetData(const ALAsset& asset);

}  // namespace ALAssetHXAdditions

namespace ALAssetsGroupHXAdditions {

// False when never set. The flag belongs to that album object and lives as long as it does: another
// object for the same album, or one made later at the same address, does not see it.
bool huxloVideoOnlyFlag(const std::shared_ptr<ALAssetsGroup>& group);
void setHuxloVideoOnlyFlag(const std::shared_ptr<ALAssetsGroup>& group, bool flag);

}  // namespace ALAssetsGroupHXAdditions
