#pragma once
// The view manager's answers to the screens it opens (composers, address-book screens, the meme
// maker): a shared object those screens can hold weakly, passing each answer on to the manager.

#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Classes/Singletons/HXViewManager.h"

class HXViewManager::Delegates : public HXMemeGenViewControllerDelegate {
public:
    explicit Delegates(HXViewManager& manager) : manager_(manager) {}

    void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator, std::shared_ptr<UIImage> meme,
                                                           HXMemeSourceObject source) override {
        manager_.memeGeneratorDidFinishWithMemeImageAndSourceImage(generator, std::move(meme), std::move(source));
    }
    void memeGeneratorDidCancel(HXMemeGenViewController& generator) override { manager_.memeGeneratorDidCancel(generator); }

private:
    HXViewManager& manager_;
};
