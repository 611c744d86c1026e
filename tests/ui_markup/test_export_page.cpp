// Saving the marked-up drawings from the page (the command and the hook
// after every save), opening the export folder, and importing drawing files
// from the dialog or dropped on the page.
#include "export_fixture.h"
#include "hzn/diagnostics.h"
#include "support/reader_limits.h"

#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace markup_test {

namespace {

// Fixture for the save command, save_markups(), and the hook that follows a study save,
// save_changed(). A test judges both by what they return and by three records that keep growing:
// the prompter's boxes, the controller's status lines and the diagnostics log. A test therefore
// clears a record or notes its size before the call it wants to judge.
class SavePage : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        view->export_long_side = Opts::SMALL_PAGES;
    }
    void TearDown() override {
        // This callback belongs to the namespace, not to the fixture, so one set by a test would
        // also run in the exports of the tests after it.
        mk::after_folder_check = nullptr;
        PageTest::TearDown();
    }
    // Looked up afresh on each call and not kept, because the study's folder exists only once an
    // export has made it. Call it after the save.
    QString own_folder() { return mk::study_dir(study(), proj.study_path); }
    // The diagnostics log as it stands.
    static QString logged() {
        // A log that cannot be opened reads as empty text, so a check for a message then fails
        // with an empty log printed.
        QFile f(hzn::diagnostics::log_path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Keeps the order of showing and drops other kinds of prompt, such as the file dialog's
    // "opens", so a count of 1 means one message box whatever else was asked.
    std::vector<hzn::testing::Shown> boxes() {
        std::vector<hzn::testing::Shown> out;
        for (const auto& s : prompter.shown)
            if (s.kind == "information" || s.kind == "warning") out.push_back(s);
        return out;
    }
};

TEST_F(SavePage, NothingMarkedIsSaidByTheCommandAndSilentInTheHook) {
    auto empty = std::make_shared<Study>();
    // With an empty study and no path, both early exits could apply. The zero folder choices below
    // show that the command looks for marks before it asks where to save.
    ctl->replace_study(empty);
    ctl->set_path("");
    EXPECT_TRUE(view->save_markups().isEmpty());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, "information");
    EXPECT_EQ(boxes()[0].title, "Save marked-up P&IDs");
    EXPECT_EQ(boxes()[0].text, "Nothing is marked up yet.");
    EXPECT_EQ(host->folder_choices, 0);   // no project folder asked for
    prompter.clear();
    EXPECT_TRUE(view->save_changed().isEmpty());
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(ctl->statuses.isEmpty());
}

TEST_F(SavePage, TheHookOnANeverSavedStudyWithoutAFolderWritesNothing) {
    // The fixture's study keeps its marks here and only its path is taken away, so there is
    // something to save but no place for it.
    ctl->set_path("");
    EXPECT_TRUE(view->save_changed().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(proj.folder + "/" + dw::MARKUPS_DIR));
    EXPECT_TRUE(ctl->statuses.isEmpty());
    // The command asks for a project folder; cancelled, nothing is said.
    EXPECT_TRUE(view->save_markups().isEmpty());
    // The count covers both calls: the hook added nothing to it and the command asked once.
    EXPECT_EQ(host->folder_choices, 1);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(SavePage, TheCommandRedoesEveryPageAndTheHookOnlyWhatChanged) {
    view->dirty_pages.insert({proj.pdf->id, 0});
    // Nine files: three for PDF page 1 (the page and two nodes), two for PDF page 2 (the page and
    // one node), three for the PNG (the page and two nodes), and the combined PDF.
    EXPECT_EQ(view->save_markups().size(), 9);
    const QString folder = own_folder();
    EXPECT_TRUE(view->dirty_pages.empty());
    EXPECT_EQ(ctl->statuses.last(), "Saved 9 marked-up file(s) to " + folder);
    EXPECT_TRUE(boxes().empty());
    // A save that wrote none of them says nothing of them.
    qsizetype said = ctl->statuses.size();
    EXPECT_TRUE(view->save_changed().isEmpty());
    EXPECT_EQ(ctl->statuses.size(), said) << ctl->statuses.last().toStdString();
    EXPECT_EQ(view->save_markups().size(), 9);   // forced again

    // Every mark erased after an export: the hook still runs and deletes the files.
    for (auto& m : study().markups) m->shapes.clear();
    // Counted again because the forced save just above added its own status line.
    said = ctl->statuses.size();
    EXPECT_TRUE(view->save_changed().isEmpty());
    EXPECT_EQ(ctl->statuses.size(), said) << ctl->statuses.last().toStdString();
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(entries(folder), QStringList{mk::GENERATED});
    EXPECT_TRUE(view->save_changed().isEmpty());   // nothing left to look after
}

TEST_F(SavePage, PagesThatCannotBeDrawnAreNamedAndTheRestIsSaved) {
    proj.pdf->number = "P-101";
    // With neither number nor title the drawing has no name of its own, so the message below falls
    // back to "Drawing page 1".
    proj.png->number = "";
    proj.png->title = "";
    QFile::remove(dw::resolve(study(), proj.study_path, *proj.pdf));
    QFile::remove(dw::resolve(study(), proj.study_path, *proj.png));
    // Pages drawn earlier must not come from the cache, or the missing files would go unnoticed.
    dr::CACHE.clear();
    view->dirty_pages.insert({proj.pdf->id, 0});
    const QString pdf_path = dw::resolve(study(), proj.study_path, *proj.pdf);
    const QString png_path = dw::resolve(study(), proj.study_path, *proj.png);
    const QString msg =
        "These pages could not be drawn, so their marked-up files were left as they were: P-101 page 1 (the file is "
        "missing: " + pdf_path + "); P-101 page 2 (the file is missing: " + pdf_path + "); Drawing page 1 (the file "
        "is missing: " + png_path + "). Check that the drawing files are in the project folder (Drawings & "
        "documents), then save again.";
    EXPECT_TRUE(view->save_changed().isEmpty());
    EXPECT_EQ(ctl->statuses, QStringList{msg});   // no "Saved" line
    // After a save it is also warned of (at once: no save's progress is under way), and logged.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, "warning");
    EXPECT_EQ(boxes()[0].title, "Save marked-up P&IDs");
    EXPECT_EQ(boxes()[0].text, msg);
    EXPECT_TRUE(logged().contains("Save marked-up P&IDs: " + msg)) << logged().toStdString();
    // Pages that could not be drawn still leave the dirty set, since the run itself finished. A
    // refused export, by contrast, keeps them.
    EXPECT_TRUE(view->dirty_pages.empty());
    prompter.clear();
    view->save_markups();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, "warning");
    EXPECT_EQ(boxes()[0].text, msg);
}

// The hint follows the reason: a page whose reader was ended or stopped from
// outside asks only for another save, not for the drawing file to be mended.
TEST_F(SavePage, TheHintFollowsWhyThePagesCouldNotBeDrawn) {
    hzn::testkit::HangGuard guard(120);
    // A reader stopped by a signal never answers by itself, so the waits for it are limited for
    // the length of this test.
    hzn::testkit::ReaderLimits limits(1500, 1500);
    QTemporaryDir readers;
    const struct {
        const char* name;
        const char* on_render;   // what the reader does when asked to draw a page
        const char* reason;
        // Starts with the bracket that closes the last page's reason, so the check also proves
        // that the hint follows directly and that no other hint stands between.
        const char* ending;
    } cases[] = {
        {"killed", "kill -KILL $$",
         "the PDF reader was ended from outside Zirv (signal 9) before it answered: try again", "). Save again."},
        {"stopped", "kill -STOP $$",
         "the PDF reader was stopped from outside Zirv before it answered: try again", "). Save again."},
        {"refused", "echo 'open InvalidFileFormat 0'", "the file is not a readable PDF (damaged, or not a PDF)",
         "). Mend or replace the drawing files (Drawings & documents), then save again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A shell script stands in for the PDF reader. It answers a count request with two pages
        // and runs the case's command on a render request. In that command $$ is the script's own
        // process id, so the kill strikes the reader after it has already answered the count.
        dr::_set_pdf_reader(hzn::testkit::write_script(readers.filePath(c.name),
                                                       QStringLiteral("while read line; do\n"
                                                                      "  case \"$line\" in\n"
                                                                      "    count*) echo 'open None 2' ;;\n"
                                                                      "    render*) %1 ;;\n"
                                                                      "  esac\n"
                                                                      "done")
                                                           .arg(QLatin1String(c.on_render))));
        // Refusals and drawn pages outlive a save, so both are dropped here to keep one case's
        // outcome from answering for the next.
        dr::_forget_refusals();
        dr::CACHE.clear();
        prompter.clear();
        ctl->statuses.clear();
        view->save_changed();
        ASSERT_EQ(boxes().size(), 1u) << ctl->statuses.join(" | ").toStdString();
        const QString msg = boxes()[0].text;
        EXPECT_EQ(ctl->statuses, QStringList{msg});
        EXPECT_TRUE(msg.contains(QStringLiteral("100-PID-001 page 1 (%1)").arg(QLatin1String(c.reason))))
            << msg.toStdString();
        EXPECT_TRUE(msg.endsWith(QLatin1String(c.ending))) << msg.toStdString();
    }
}

TEST_F(SavePage, APageThatCannotBeDrawnSaysWhyItsFileCannotBeRead) {
    // Opening a pipe for reading can block until a writer comes, so a page that did open the one
    // made below would hang the test.
    hzn::testkit::HangGuard guard(120);
    const QString pdf_path = dw::resolve(study(), proj.study_path, *proj.pdf);
    const QString png_path = dw::resolve(study(), proj.study_path, *proj.png);
    const QString plain = proj.folder + "/plain.pdf";
    // The plain PDF is moved aside first, because the locked copy made from it has to take the
    // path that the drawing resolves to.
    ASSERT_TRUE(QFile::rename(pdf_path, plain));
    ASSERT_TRUE(hzn::testkit::write_locked_pdf(plain, pdf_path, "USER"));
    QFile::remove(png_path);
    hzn::testkit::write_damaged_pdf(png_path);   // a PDF under the image's name: known by its content
    dr::CACHE.clear();
    // The reasons are mixed, two locked pages and one damaged file, yet a single hint is given:
    // the password hint wins over the one about mending files. The pipe case below keeps the same
    // order.
    const QString msg =
        "These pages could not be drawn, so their marked-up files were left as they were: 100-PID-001 page 1 (the PDF "
        "is password-protected); 100-PID-001 page 2 (the PDF is password-protected); 100-PID-002 page 1 (the file is "
        "not a readable PDF (damaged, or not a PDF)). Enter the password of a protected drawing on the P&ID node "
        "markup page, then save again.";
    view->save_markups();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, msg);

    // A named pipe where the image was: refused without waiting for a writer.
    QFile::remove(png_path);
    ASSERT_TRUE(hzn::testkit::make_fifo(png_path));
    prompter.clear();
    view->save_markups();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(boxes()[0].text.contains("100-PID-002 page 1 (the path is not a regular file (a pipe, a device or a "
                                         "socket), so it is not read)"))
        << boxes()[0].text.toStdString();
    EXPECT_TRUE(boxes()[0].text.endsWith(". Enter the password of a protected drawing on the P&ID node markup page, "
                                         "then save again."))
        << boxes()[0].text.toStdString();
}

TEST_F(SavePage, ARefusedExportLeavesTheChangedPagesAndSaysWhy) {
    // This first save makes the folder and the record that the callback then alters.
    view->save_markups();
    prompter.clear();
    // Runs inside the export, after its folder check, and rewrites the record as if another
    // program had done so. The export must notice the difference before it writes.
    mk::after_folder_check = [](const QString& f) {
        json other = mk::_read_generated(f);
        other["folder"] = "/elsewhere";
        mk::_write_generated(f, other);
    };
    view->dirty_pages.insert({proj.pdf->id, 1});
    const QString why = "The study's marked-up P&ID folder changed while Zirv was exporting; nothing more was written. "
                        "Save again.";
    EXPECT_TRUE(view->save_markups().isEmpty());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, "warning");
    EXPECT_EQ(boxes()[0].text, why);
    // Nothing was written, so the changed page stays marked for the next save.
    EXPECT_EQ(view->dirty_pages.size(), 1u);
    // The hook says it on the status line (and the folder is no longer the study's: a new one is made).
    mk::after_folder_check = [](const QString& f) {
        json other = mk::_read_generated(f);
        other["study"] = "x";
        mk::_write_generated(f, other);
    };
    EXPECT_TRUE(view->save_changed().isEmpty());
    // The hook puts its own words before the reason, while the command's box gave the reason
    // alone.
    EXPECT_EQ(ctl->statuses.last(), "Node markups not written: " + why);
    // Warned of as well, and logged: the status line alone is replaced by the next.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].kind, "warning");
    EXPECT_EQ(boxes()[1].text, "Node markups not written: " + why);
    EXPECT_TRUE(logged().contains("Save marked-up P&IDs: Node markups not written: " + why)) << logged().toStdString();
}

TEST_F(SavePage, TheHookStillShowsTheEarlierReleaseNote) {
    QDir().mkpath(proj.folder + "/" + dw::MARKUPS_DIR);
    write_text(proj.folder + "/" + dw::MARKUPS_DIR + "/" + mk::OLD_PDF, "old");
    view->save_changed();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, "information");
    EXPECT_EQ(boxes()[0].title, "Marked-up P&IDs");
    EXPECT_EQ(boxes()[0].text, mk::LEGACY_NOTE);
    view->save_markups();
    // The boxes were not cleared, so a count still at 1 means that the second save added none.
    EXPECT_EQ(boxes().size(), 1u);   // once per folder
}

TEST_F(SavePage, OpeningTheFolderShowsNodeMarkupsThenTheStudysOwnFolder) {
    QStringList opened;
    // Takes the place of the real opener, so the test records the folders and no file manager
    // starts.
    view->folder_opener = [&](const QString& f) { opened << f; };
    view->open_folder();
    EXPECT_EQ(opened, QStringList{proj.folder + "/" + dw::MARKUPS_DIR});
    // No export has run yet, so the folder has to be made when it is opened.
    EXPECT_TRUE(QFileInfo(opened[0]).isDir());
    view->save_markups();
    view->open_folder();
    EXPECT_EQ(opened.last(), own_folder());
}

// ---------------------------------------------------------------- import

class ImportPage : public SavePage {
protected:
    void SetUp() override {
        SavePage::SetUp();
        // A fatal failure during set-up makes the test framework skip the test body, so no test
        // runs without a source folder.
        ASSERT_TRUE(src.isValid());
    }
    QString png(const QString& name) { return hzn::testkit::write_png(src.filePath(name), 200, 120); }
    // Gives the first matching box only, so clear the prompter between two imports. The fallback
    // text equals no real summary, which makes a missing box fail the comparison.
    QString info_text() {
        for (const auto& s : prompter.shown)
            if (s.kind == "information" && s.title == "Import P&IDs") return s.text;
        return "<none>";
    }
    QStringList numbers(const std::vector<Ptr<Drawing>>& ds) {
        QStringList out;
        for (const auto& d : ds) out << d->number;
        return out;
    }
    QTemporaryDir src;
};

TEST_F(ImportPage, CancelWhileTheSecondOfThreeIsShownKeepsTheFirstOnly) {
    const QStringList files = {png("A-1.png"), png("A-2.png"), png("A-3.png")};
    // Queued before the import, because passing no list makes import_paths ask with the file
    // dialog. Passing a list, even an empty one, skips it.
    prompter.answer(Answer::with_files(files));
    QStringList labels;
    int range_max = -1;
    // The index counts from zero, so 1 is the second file. A failed ASSERT in here leaves only the
    // lambda and the import goes on, which is why the range and the labels are checked again
    // afterwards.
    view->on_import_progress = [&](QProgressDialog* shown, int index) {
        auto* dlg = view->findChild<QProgressDialog*>();
        ASSERT_EQ(dlg, shown);
        EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
        range_max = dlg->maximum();
        labels << dlg->labelText();
        if (index == 1) {
            auto* cancel = dlg->findChild<QPushButton*>();
            ASSERT_TRUE(cancel);
            EXPECT_EQ(cancel->text(), "Cancel");
            cancel->click();
        }
    };
    const auto structurals = ctl->structurals;
    const auto added = view->import_paths(std::nullopt);
    // Cancel stops the copy of the file shown, too: it is not imported, nor is the one after it.
    EXPECT_EQ(numbers(added), (QStringList{"A-1"}));
    EXPECT_EQ(range_max, 3);
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[1], "Copying A-2.png  (2 of 3)\nFiles kept only online (OneDrive / iCloud) are downloaded first: "
                         "this can take a moment.");
    EXPECT_FALSE(QFileInfo::exists(proj.folder + "/Drawings/A-2.png"));
    EXPECT_FALSE(QFileInfo::exists(proj.folder + "/Drawings/A-3.png"));
    // Two of the three are counted as cancelled: A-2, whose copy was stopped, and A-3, which was
    // never reached.
    EXPECT_EQ(info_text(), "Imported 1 drawing(s) into the project's Drawings folder.\n\nCancelled: 2 file(s) not "
                           "imported.");
    EXPECT_EQ(ctl->statuses.last(), "Imported 1 drawing(s) into the project's Drawings folder.");
    // The whole import adds one structural change, however many files it brings in.
    EXPECT_EQ(ctl->structurals, structurals + 1);
    EXPECT_EQ(view->current_drawing(), added[0]);   // the first one is shown
    EXPECT_EQ(prompter.of_kind("opens").size(), 1u);
    // The dialog object may still exist after the import; it must only be out of sight.
    EXPECT_FALSE(view->findChild<QProgressDialog*>() && view->findChild<QProgressDialog*>()->isVisible());
}

TEST_F(ImportPage, FilesThatAreNoDrawingsAreListedUnderTheSummary) {
    write_text(src.filePath("notes.txt"), "hello");
    write_text(src.filePath("list.doc"), "more");
    const auto added = view->import_paths(QStringList{src.filePath("notes.txt"), src.filePath("list.doc")});
    EXPECT_TRUE(added.empty());
    const QString text = info_text();
    EXPECT_TRUE(text.startsWith("Imported 0 drawing(s) into the project's Drawings folder.\n\n")) << text.toStdString();
    // Splitting gives the summary, then an empty line, then one line per refused file, so the
    // first two parts are skipped.
    const QStringList lines = text.split('\n').mid(2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("notes.txt") && lines[0].contains("not a PDF or an image"));
    EXPECT_TRUE(lines[1].contains("list.doc") && lines[1].contains("not a PDF or an image"));
    // An empty list: nothing staged, still one undo record and a reload, no box.
    prompter.clear();
    const auto structurals = ctl->structurals;
    EXPECT_TRUE(view->import_paths(QStringList{}).empty());
    EXPECT_EQ(ctl->structurals, structurals + 1);
    EXPECT_EQ(ctl->statuses.last(), "Imported 0 drawing(s) into the project's Drawings folder.");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ImportPage, DroppedLocalFilesAreImportedInOrderAndWebLinksIgnored) {
    const QString a = png("B-2.png"), b = png("B-1.png");
    // Sends a drag and then a drop, and returns whether the drop was taken. The MIME data dies
    // when this returns, before the event loop imports anything, so the page must have copied the
    // paths out by then.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        // Holds for the web link alone as well: the drag is let in, and only the drop is turned
        // down.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent ev(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so a true result can come only from the page's handler.
        ev.setAccepted(false);
        QApplication::sendEvent(view, &ev);
        return ev.isAccepted();
    };
    EXPECT_FALSE(drop({QUrl("https://example.com/plan.pdf")}));
    const size_t before = study().drawings.size();
    EXPECT_TRUE(drop({QUrl::fromLocalFile(a), QUrl("https://example.com/plan.pdf"), QUrl::fromLocalFile(b)}));
    EXPECT_EQ(study().drawings.size(), before);   // imported from the event loop, not inside the drop
    // Runs the event loop until the two local files have arrived, for at most ten seconds. The web
    // link between them adds nothing.
    QTRY_COMPARE_WITH_TIMEOUT(study().drawings.size(), before + 2, 10000);
    // B-2 was dropped first and stays first, although B-1 would sort before it.
    EXPECT_EQ(study().drawings[before]->number, "B-2");
    EXPECT_EQ(study().drawings[before + 1]->number, "B-1");
    EXPECT_EQ(prompter.of_kind("opens").size(), 0u);   // no file dialog
}

}  // namespace

}  // namespace markup_test
