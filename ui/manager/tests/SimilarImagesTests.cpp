// The similar-images review pane over a real controller and manager screen: the assessment
// sentence and the fact rows, the strip's cells, focus and its fallback, ticks that leave the
// focus alone, the Select menu over the pane's items, and the facts of a preview loaded once per
// previewed picture with late answers dropped.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ui/manager/ManagerScreen.h"
#include "ui/manager/SimilarImagesPane.h"
#include "ui/manager/SimilarImagesView.h"
#include "ui/manager/SimilarPreview.h"
#include "ui/manager/host/DemoResults.h"
#include "ui/manager/tests/TestApplication.h"

namespace sorvanto {
namespace {

// Name, path and icon all derive from the id, so "b" becomes b.jpg in the Trip folder. Only
// strings are built here; no file is created.
CleanItem picture(const std::string& id, std::set<std::string> tags, std::int64_t size = 2'000'000) {
    CleanItem item;
    item.id = id;
    item.name = id + ".jpg";
    item.paths = {"/Users/ann/Pictures/Trip/" + id + ".jpg"};
    item.size = size;
    item.tags = std::move(tags);
    item.icon = ItemIcons::File{item.paths.front()};
    return item;
}

// No known tag gives no sentence at all, not an empty one, and recommended-keep suppresses
// also-good. The set sorts its tags, so the order they are written in here is lost. In the last
// case it yields flaw:blur, identical, recommended-keep, yet the sentence starts with the
// recommendation and ends with the copy, so its order cannot come from walking the set.
TEST(SimilarPreviewRules, AssessmentFollowsTheTagsInAFixedOrder) {
    struct Case {
        std::set<std::string> tags;
        std::optional<std::string> sentence;
    } cases[] = {
        {{}, std::nullopt},
        {{"similar:/x.jpg", "kind:image"}, std::nullopt},
        {{"recommended-keep"}, "Recommended to keep"},
        {{"recommended-keep", "also-good"}, "Recommended to keep"},
        {{"also-good", "flaw:noise", "flaw:blur"}, "Also a good shot \u00B7 Visual flaws: Blurry, Noisy"},
        {{"flaw:noise"}, "Visual flaws: Noisy"},
        {{"identical"}, "Identical copy"},
        {{"recommended-keep", "flaw:blur", "identical"},
         "Recommended to keep \u00B7 Visual flaws: Blurry \u00B7 Identical copy"},
    };
    for (const auto& c : cases) {
        // Prints the tags on failure, since every case shares this one line.
        EXPECT_EQ(SimilarPreview::assessment(picture("p", c.tags)), c.sentence) << ::testing::PrintToString(c.tags);
    }
}

TEST(SimilarPreviewRules, FactRowsKeepTheirOrderAndLeaveOutWhatIsMissing) {
    ImageFacts facts;
    facts.modified = dateFromUnixSeconds(1'689'350'531);
    facts.fileType = "JPG";
    facts.dimensions = "4032x3024";
    // An empty string counts as missing, just like an unset value, so no colour space row appears
    // among the labels.
    facts.colorSpace = "";
    std::vector<std::string> labels;
    for (const auto& row : SimilarPreview::factRows(facts, 2'000'000)) labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Modified:", "Size:", "File type:", "Dimensions:"}));

    // A file without an extension that could not be read: only its size.
    const auto bare = SimilarPreview::factRows(ImageFacts{}, 0);
    // The size is passed apart from the facts and always gets a row, even at zero, where its value
    // must still be some text.
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare.front().label, "Size:");
    EXPECT_FALSE(bare.front().value.empty());

    EXPECT_FALSE(SimilarPreview::fact("Captured:", std::nullopt));
    EXPECT_FALSE(SimilarPreview::fact("Captured:", std::string()));
    EXPECT_EQ(SimilarPreview::fact("Dimensions:", std::string("1x1")), (SimilarPreview::FactRow{"Dimensions:", "1x1"}));
}

// Runs the view over a real controller and screen but replaces its two outside effects: fact
// loading is recorded in requests and answered by the test, and reveals are recorded in revealed.
class SimilarPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        managerTestApplication();
        std::string pattern = (std::filesystem::temp_directory_path() / "similar-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // Releases in the reverse of the order open builds in: the view was given the screen and the
    // controller, and the screen was given the controller.
    void TearDown() override {
        pane.reset();
        screen.reset();
        demo.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A Clutter result with one group of similar pictures, the manager open on it, nothing
    // selected, and the pane over it with a loader the test answers by hand.
    SimilarImagesView& open(std::vector<CleanItem> items) {
        // The second group is there so tests can see that actions on the shown group leave beach
        // alone.
        CleanCategory similar;
        similar.id = "similarImages";
        similar.title = "Similar Images";
        CleanGroup group;
        group.id = "set1";
        group.title = "Trip";
        group.items = std::move(items);
        CleanGroup other;
        other.id = "set2";
        other.title = "Beach";
        other.items = {picture("beach", {})};
        similar.groups = {group, other};
        demo =
            std::make_unique<DemoResults::Controller>(ModuleKind::clutter, std::vector<CleanCategory>{similar}, folder);
        // Clears whatever the controller selected by itself, so the selection checks start from
        // nothing.
        controller().setSelection({});
        controller().openManager(std::string("similarImages"), std::string("set1"));
        screen = std::make_unique<ManagerScreen>(controller());
        pane = std::make_unique<SimilarImagesView>();
        // Must be set before the screen is: the first picture is previewed at once, and its
        // request has to land here. Nothing is answered until a test calls done, which lets
        // answers arrive late or out of turn.
        pane->setFactsLoader([this](const std::string& path, std::function<void(ImageFacts)> done) {
            requests.push_back({path, std::move(done)});
        });
        // The first callback records the URL and reports success; the second only reports success.
        pane->setRevealRuntime({[this](const std::string& url) {
                                    revealed.push_back(url);
                                    return true;
                                },
                                [](const std::string&) { return true; }});
        pane->setController(&controller());
        pane->setScreen(screen.get());
        return *pane;
    }
    ModuleController& controller() { return demo->controller(); }
    // Lets queued refreshes of the screen and the pane run.
    void settle() { QCoreApplication::processEvents(); }

    QVariantMap cell(int row) const { return pane->thumbs().get(row); }
    QStringList ids() const {
        QStringList list;
        for (int row = 0; row < pane->thumbs().count(); ++row) list << cell(row).value("id").toString();
        return list;
    }
    // Collects every focused cell rather than stopping at the first, so comparing with a
    // one-element list also proves that no second cell is focused.
    QStringList focusedIDs() const {
        QStringList list;
        for (int row = 0; row < pane->thumbs().count(); ++row) {
            if (cell(row).value("focused").toBool()) list << cell(row).value("id").toString();
        }
        return list;
    }

    // One load the view asked for, kept in the order of asking, with the callback that delivers
    // its answer.
    struct Request {
        std::string path;
        std::function<void(ImageFacts)> done;
    };
    std::string folder;
    std::unique_ptr<DemoResults::Controller> demo;
    std::unique_ptr<ManagerScreen> screen;
    std::unique_ptr<SimilarImagesView> pane;
    std::vector<Request> requests;
    std::vector<std::string> revealed;
};

TEST_F(SimilarPaneTest, TheStripListsTheGroupAndPreviewsTheFirstPictureWithoutStoringIt) {
    auto& p = open({picture("a", {"recommended-keep"}, 3'000'000), picture("b", {"flaw:blur"}, 2'000'000),
                    picture("c", {"identical"}, 1'000'000)});
    EXPECT_EQ(ids(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(focusedIDs(), QStringList{"a"});
    EXPECT_TRUE(cell(0).value("recommended").toBool());
    EXPECT_FALSE(cell(1).value("recommended").toBool());
    EXPECT_EQ(cell(2).value("path").toString(), "/Users/ann/Pictures/Trip/c.jpg");
    EXPECT_TRUE(p.hasPreview());
    EXPECT_EQ(p.previewID(), "a");
    EXPECT_EQ(p.previewName(), "a.jpg");
    // The location leaves out the leading Users folder and the file name, and joins the folders
    // between them with U+203A.
    EXPECT_EQ(p.previewLocation(), QString::fromUtf8("ann \u203A Pictures \u203A Trip"));
    EXPECT_EQ(p.previewPath(), "/Users/ann/Pictures/Trip/a.jpg");
    EXPECT_EQ(p.assessment(), "Recommended to keep");
    EXPECT_TRUE(screen->focusedItemID().isEmpty()) << "the fallback is not written back";

    // The first cell is already highlighted by the fallback, but focusing it must still store the
    // id.
    p.focus("a");
    settle();
    EXPECT_EQ(screen->focusedItemID(), "a") << "clicking the highlighted first cell stores its id";
}

TEST_F(SimilarPaneTest, FocusMovesThePreviewAndAHiddenFocusFallsBackToTheFirst) {
    auto& p = open({picture("a", {}), picture("b", {"also-good"}), picture("c", {})});
    p.focus("c");
    // Read without settle: a focus set through the view shows at once.
    EXPECT_EQ(focusedIDs(), QStringList{"c"});
    EXPECT_EQ(p.previewID(), "c");
    // A picture with nothing to say gives the view an empty string, where
    // SimilarPreview::assessment gives no value.
    EXPECT_EQ(p.assessment(), "");

    // A search that hides the focused picture: the first visible one is previewed instead.
    screen->setQuery("b");
    // The query reaches the strip through a queued refresh, so the event loop has to run first.
    settle();
    EXPECT_EQ(ids(), QStringList{"b"});
    EXPECT_EQ(focusedIDs(), QStringList{"b"});
    EXPECT_EQ(p.previewID(), "b");
    // The stored focus is still c. The fallback changes what is previewed, not what is remembered.
    EXPECT_EQ(screen->focusedItemID(), "c");
}

TEST_F(SimilarPaneTest, AnEmptyListShowsNoPreviewButKeepsTheSelectMenu) {
    auto& p = open({picture("a", {}), picture("b", {})});
    QSignalSpy previews(&p, &SimilarImagesView::previewChanged);
    screen->setQuery("nothing like this");
    settle();
    EXPECT_EQ(p.thumbs().count(), 0);
    EXPECT_FALSE(p.hasPreview());
    EXPECT_TRUE(p.previewID().isEmpty());
    // With no preview there are no facts to wait for, and the flag must not linger from an earlier
    // picture.
    EXPECT_FALSE(p.factsLoaded());
    EXPECT_GE(previews.count(), 1);
    EXPECT_FALSE(p.selectLabel().isEmpty());
}

TEST_F(SimilarPaneTest, ATickFlipsOnlyItsItemAndLeavesTheFocus) {
    auto& p = open({picture("a", {}), picture("b", {}), picture("c", {})});
    // Focus and tick go to different pictures, so a tick that moved the focus would show up.
    p.focus("b");
    p.toggle("c");
    settle();
    EXPECT_EQ(controller().selection(), std::set<std::string>{"c"});
    EXPECT_EQ(focusedIDs(), QStringList{"b"});
    EXPECT_TRUE(cell(2).value("checked").toBool());
    EXPECT_EQ(cell(2).value("tickName").toString(), "Selected");
    EXPECT_EQ(cell(0).value("tickName").toString(), "Not selected");
    p.toggle("c");
    settle();
    EXPECT_TRUE(controller().selection().empty());
    // An id the pane does not show is ignored.
    p.toggle("beach");
    // beach is a real item of the controller, but in the other group, so the view has to check the
    // id against its own items before toggling.
    EXPECT_TRUE(controller().selection().empty());
}

TEST_F(SimilarPaneTest, TicksMadeElsewhereShowInTheStrip) {
    auto& p = open({picture("a", {}), picture("b", {})});
    // Goes straight to the controller, past the view, so the strip can only learn of it through
    // the refresh.
    controller().setSelected({"a", "b"}, true);
    settle();
    EXPECT_TRUE(cell(0).value("checked").toBool());
    EXPECT_TRUE(cell(1).value("checked").toBool());
    // The label counts the shown group only: beach is still unselected, yet a and b together make
    // "All".
    EXPECT_EQ(p.selectLabel(), "All");
}

TEST_F(SimilarPaneTest, TheSelectMenuOffersAllButRecommendedAndActsOnThePaneItemsOnly) {
    auto& p = open({picture("a", {"recommended-keep"}), picture("b", {}), picture("c", {})});
    // The entries arrive as variant maps for QML, so their ids are gathered before looking for
    // one.
    QStringList entryIDs;
    for (const auto& entry : p.selectEntries()) entryIDs << entry.toMap().value("id").toString();
    EXPECT_TRUE(entryIDs.contains("allButRecommended"));
    p.applySelection("allButRecommended");
    settle();
    EXPECT_EQ(controller().selection(), (std::set<std::string>{"b", "c"})) << "the other group is left alone";
    p.applySelection("selectAll");
    settle();
    // Selecting all adds a to the earlier b and c, and again does not reach into the other group.
    EXPECT_EQ(controller().selection(), (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(SimilarPaneTest, FactsLoadOncePerPreviewAndLateAnswersAreDropped) {
    auto& p = open({picture("a", {}), picture("b", {})});
    // Opening the view already asked for the first picture's facts. This is an assertion because
    // requests[0] is used below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/Users/ann/Pictures/Trip/a.jpg");
    EXPECT_FALSE(p.factsLoaded());
    EXPECT_TRUE(p.facts().isEmpty()) << "no row, not even the size, before the facts arrive";

    // Ticks and other refreshes do not reload the facts of the same preview.
    p.toggle("a");
    settle();
    EXPECT_EQ(requests.size(), 1u);

    // The focus moves on before the first answer comes back.
    p.focus("b");
    ASSERT_EQ(requests.size(), 2u);
    ImageFacts late;
    late.dimensions = "10x10";
    // Answers the request for a while b is previewed. Taking it would show the dimensions of the
    // wrong picture.
    requests[0].done(late);
    EXPECT_FALSE(p.factsLoaded());

    // Set up after the late answer, so the count of exactly one below belongs to the current
    // answer alone.
    QSignalSpy facts(&p, &SimilarImagesView::factsChanged);
    ImageFacts current;
    current.fileType = "JPG";
    current.dimensions = "4032x3024";
    requests[1].done(current);
    EXPECT_EQ(facts.count(), 1);
    ASSERT_TRUE(p.factsLoaded());
    QStringList labels;
    for (const auto& row : p.facts()) labels << row.toMap().value("label").toString();
    // The size comes from the item, not from the loaded facts, and the unset modification date
    // gets no row.
    EXPECT_EQ(labels, (QStringList{"Size:", "File type:", "Dimensions:"}));

    // Back to the first picture: a fresh preview with empty facts and a new reading.
    p.focus("a");
    EXPECT_FALSE(p.factsLoaded());
    // Facts are not kept per picture: returning to a asks a third time, although an answer for it
    // has already come in.
    EXPECT_EQ(requests.size(), 3u);
}

// The loader is still asked, with an empty path, so the item goes through the same steps as any
// other. Empty facts count as an answer and bring up the size row, while the location stays empty
// and a reveal does nothing.
TEST_F(SimilarPaneTest, AnItemWithoutPathsIsPreviewedFromTheEmptyPath) {
    CleanItem bare = picture("bare", {});
    bare.paths.clear();
    auto& p = open({bare});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "");
    requests[0].done(ImageFacts{});
    ASSERT_EQ(p.facts().size(), 1);
    EXPECT_EQ(p.facts().front().toMap().value("label").toString(), "Size:");
    EXPECT_EQ(p.previewLocation(), "");
    p.revealPreview();
    EXPECT_TRUE(revealed.empty()) << "nothing to reveal";
}

TEST_F(SimilarPaneTest, AScreenThatGoesAwayEmptiesThePane) {
    auto& p = open({picture("a", {}), picture("b", {})});
    ASSERT_EQ(p.thumbs().count(), 2);
    // Destroys the screen under a living view. The checks follow without settle, so the view must
    // drop its cells and items at once and not in a queued refresh.
    screen.reset();
    EXPECT_EQ(p.thumbs().count(), 0);
    EXPECT_TRUE(p.items().empty());
    EXPECT_FALSE(p.hasPreview());
    // The controller still holds a, but the view no longer shows it, so the toggle must not reach
    // the selection.
    p.toggle("a");
    EXPECT_TRUE(controller().selection().empty());
}

TEST_F(SimilarPaneTest, RevealShowsThePreviewedFile) {
    auto& p = open({picture("a", {}), picture("b", {})});
    p.focus("b");
    p.revealPreview();
    ASSERT_EQ(revealed.size(), 1u);
    // The expected URL comes from FileReveal itself, so the test does not repeat how a path is
    // encoded.
    EXPECT_EQ(revealed.front(), FileReveal::fileURL("/Users/ann/Pictures/Trip/b.jpg"));
}

TEST_F(SimilarPaneTest, TheLiveLoaderReadsTheFileOffTheGuiThread) {
    // A real file: the live loader must come back on the GUI thread with what it read.
    const std::string path = folder + "/shot";
    { std::ofstream(path) << "not an image"; }
    std::optional<ImageFacts> got;
    const auto gui = QThread::currentThread();
    QThread* answeredOn = nullptr;
    QEventLoop loop;
    // The callback captures this function's locals by reference, and the loop below keeps them
    // alive while the answer is awaited.
    SimilarImagesView::liveFactsLoader()(path, [&](ImageFacts facts) {
        answeredOn = QThread::currentThread();
        got = std::move(facts);
        loop.quit();
    });
    // The answer ends the loop; the deadline only keeps a broken loader from hanging the test.
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    // An answer that came before this point has already called quit, which does nothing on a loop
    // not yet running. Entering the loop then would wait for the whole deadline of 30 seconds.
    if (!got) loop.exec();
    ASSERT_TRUE(got);
    // The answer must arrive on the thread that asked, because the view updates its state from
    // this callback.
    EXPECT_EQ(answeredOn, gui);
    EXPECT_TRUE(got->modified);
    EXPECT_FALSE(got->fileType) << "a name without an extension has no file type";
    EXPECT_FALSE(got->dimensions);
}

}  // namespace
}  // namespace sorvanto
