/*
 * Ties the view manager to its diagnostic log and to the answers of the screens it opens. An Entry
 * lives for the length of one manager method: the outermost one on a thread writes the log line,
 * and those built under it stay silent. Delegates implements the callback interfaces of the meme
 * maker, the composers and the address-book screens and hands each callback to the manager, which
 * holds the state and makes the decisions.
 */
#pragma once
// The view manager's own pieces: the record of its entry points, and its answers to the screens
// it opens (composers, address-book screens, the meme maker), a shared object those screens can
// hold weakly, passing each answer on to the manager.

#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/MessageUI/ABNewPersonViewController.h"
#include "Platform/MessageUI/ABPeoplePickerNavigationController.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"

// Records an entry point called from outside; the manager's calls to itself are not recorded.
class HXViewManager::Entry {
public:
    // The depth is tested before it is raised, so the outermost call sees 0 and logs.
    // callUserWithID with a single number reaches callNumber while its own Entry is alive: depth
    // is 1 and just "callUser" is written.
    Entry(HXViewManager& manager, const std::string& line) {
        if (depth() == 0) manager.record(line);
        ++depth();
    }
    // Runs on early returns and exceptions as well, which brings the depth back to 0 for the next
    // outside call.
    ~Entry() { --depth(); }

private:
    // One counter per thread: an entry open on one thread does not silence another.
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
};

// Needs a shared owner for as long as a screen may answer, since a weak delegate pointer does not
// keep it alive.
class HXViewManager::Delegates : public HXMemeGenViewControllerDelegate,
                                 public MFMessageComposeViewControllerDelegate,
                                 public MFMailComposeViewControllerDelegate,
                                 public ABNewPersonViewControllerDelegate,
                                 public ABPeoplePickerNavigationControllerDelegate {
public:
    explicit Delegates(HXViewManager& manager) : manager_(manager) {}

    void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator, std::shared_ptr<UIImage> meme,
                                                           HXMemeSourceObject source) override {
        manager_.memeGeneratorDidFinishWithMemeImageAndSourceImage(generator, std::move(meme), std::move(source));
    }
    void memeGeneratorDidCancel(HXMemeGenViewController& generator) override { manager_.memeGeneratorDidCancel(generator); }
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& c, MessageComposeResult r) override {
        manager_.messageComposeViewControllerDidFinishWithResult(c, r);
    }
    // The error text is dropped here; the manager decides by the result alone.
    void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& c, MFMailComposeResult r,
                                                       const std::optional<std::string>&) override {
        manager_.mailComposeControllerDidFinishWithResultError(c, r);
    }
    void newPersonViewControllerDidCompleteWithNewPerson(ABNewPersonViewController& c, const std::shared_ptr<ABPerson>& p) override {
        manager_.newPersonViewControllerDidCompleteWithNewPerson(c, p);
    }
    bool peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(ABPeoplePickerNavigationController& picker,
                                                                            const std::shared_ptr<ABPerson>& person) override {
        return manager_.peoplePickerShouldContinueAfterSelectingPerson(picker, person);
    }
    bool peoplePickerNavigationControllerShouldContinueAfterSelectingPersonPropertyIdentifier(
        ABPeoplePickerNavigationController& picker, const std::shared_ptr<ABPerson>& person, int, size_t) override {
        return manager_.peoplePickerShouldContinueAfterSelectingPersonPropertyIdentifier(picker, person);
    }
    void peoplePickerNavigationControllerDidCancel(ABPeoplePickerNavigationController& picker) override {
        manager_.peoplePickerNavigationControllerDidCancel(picker);
    }

private:
    // A plain reference: the manager has to outlive this object.
    HXViewManager& manager_;
};
