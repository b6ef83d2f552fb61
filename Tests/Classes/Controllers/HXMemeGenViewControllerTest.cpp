// The meme generator: the caption size table, the base size from the picture, Return moving from
// the top caption to the bottom one, done needing a picture and a caption that is not blank, and
// a rendered meme saved to the application's album folder and handed to the delegate.
#include "Tests/Classes/Controllers/MediaTestFixture.h"

#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/UIKit/UIImage.h"

using namespace HuxloTest;

namespace {

class MemeDelegate : public HXMemeGenViewControllerDelegate {
public:
    std::vector<std::shared_ptr<UIImage>> memes;
    int cancels = 0;
    void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController&, std::shared_ptr<UIImage> meme,
                                                           HXMemeSourceObject) override {
        memes.push_back(meme);
    }
    void memeGeneratorDidCancel(HXMemeGenViewController&) override { ++cancels; }
};

using MemeGenTest = MediaTest;

TEST(MemeFontSizeTest, CaptionsShrinkPastSevenCharactersDownToTheFloor) {
    struct Case { size_t length; bool pad; float size; };
    for (auto c : {Case{0, false, 55}, Case{7, false, 55}, Case{8, false, 54.4f}, Case{20, false, 47.2f}, Case{65, false, 20.2f},
                   Case{66, false, 20}, Case{200, false, 20}, Case{8, true, 54.2f}, Case{40, true, 30}}) {
        EXPECT_NEAR(HXMemeGenViewController::fontSizeForLength(c.length, 55, c.pad), c.size, 1e-4) << c.length << " pad " << c.pad;
    }
}

TEST_F(MemeGenTest, DoneNeedsACaptionAndSavesTheRenderedMemeToTheAlbum) {
    auto source = UIImage::imageWithBitmap(Media::Bitmap::filled(640, 480, 30, 90, 200));
    auto generator = HXMemeGenViewController::initWithSourceImage(source);
    auto delegate = std::make_shared<MemeDelegate>();
    generator->setDelegate(delegate);
    showInNavigation(generator);
    // The picture is the view's width: 320 x 240, so the base size is floor(0.18 x 240) = 43.
    ASSERT_TRUE(generator->memeImageView()->image());
    EXPECT_EQ(generator->memeImageView()->image()->size().width, 320);
    EXPECT_EQ(generator->baseFontSize(), 43);
    EXPECT_TRUE(generator->cancelButton());   // the first screen of its stack
    EXPECT_TRUE(generator->topTextView()->isFirstResponder());
    EXPECT_FALSE(generator->doneButton()->isEnabled());

    generator->topTextView()->insertText("   \t ");
    generator->textViewDidChange(generator->topTextView().get());
    EXPECT_FALSE(generator->doneButton()->isEnabled());
    // Return in the top caption moves to the bottom one.
    EXPECT_FALSE(generator->textViewShouldChangeTextInRangeReplacementText(generator->topTextView().get(), {0, 0}, "\n"));
    EXPECT_TRUE(generator->bottomTextView()->isFirstResponder());
    generator->bottomTextView()->insertText("SUCH MEME");
    generator->textViewDidChange(generator->bottomTextView().get());
    EXPECT_TRUE(generator->doneButton()->isEnabled());
    picture("meme-generator");

    tap(*generator->doneButton());
    ASSERT_EQ(delegate->memes.size(), 1u);
    EXPECT_EQ(delegate->memes[0]->size().width, 320);
    auto album = ALAssetsLibrary::albumNamed("Zoderev");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->numberOfAssets(), 1u);

    // A generator pushed on a stack has no cancel button of its own.
    auto pushed = HXMemeGenViewController::initWithSourceImage(source);
    generator->navigationController()->pushViewControllerAnimated(pushed, false);
    runFor(0.1);
    EXPECT_FALSE(pushed->cancelButton());
}

TEST_F(MemeGenTest, AGeneratorWithoutItsPictureCannotFinish) {
    auto generator = HXMemeGenViewController::initWithImageURL("http://127.0.0.1:1/none.jpg");
    auto delegate = std::make_shared<MemeDelegate>();
    generator->setDelegate(delegate);
    showInNavigation(generator);
    generator->bottomTextView()->insertText("caption");
    generator->textViewDidChange(generator->bottomTextView().get());
    EXPECT_FALSE(generator->doneButton()->isEnabled());
    generator->done();
    EXPECT_TRUE(delegate->memes.empty());
    EXPECT_FALSE(generator->spinner()->isHidden());
    tap(*generator->cancelButton());
    EXPECT_EQ(delegate->cancels, 1);
}

}  // namespace
