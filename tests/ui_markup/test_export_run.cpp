// The markup export run: page and node images, the combined PDF and the
// export folder's record, incremental runs, and everything that must never
// be written over or deleted.
#include "export_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>

namespace markup_test {

namespace {

class ExportRun : public ExportTest {};

TEST_F(ExportRun, AFirstRunWritesEveryMarkedPageTheNodeImagesThePdfAndTheRecord) {
    FailedPages failed;
    QStringList notes;
    Opts full{true, &failed, &notes};
    full.long_side = dr::RENDER_LONG_SIDE;   // the program's own page size
    const QStringList written = run(full);
    const QString folder = export_folder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).fileName(), "Marked study [" + study().id + "]");
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(notes.isEmpty());

    const QStringList expected_names = {
        // PDF page 1: the page, then nodes 1 and 2; page 2: the page and node 2; the PNG: page, node 1, node 3.
        dw::page_file_name(*proj.pdf, 0, 2),
        dw::node_file_name(study(), *node(0), *proj.pdf, 0),
        dw::node_file_name(study(), *node(1), *proj.pdf, 0),
        dw::page_file_name(*proj.pdf, 1, 2),
        dw::node_file_name(study(), *node(1), *proj.pdf, 1),
        dw::page_file_name(*proj.png, 0, 1),
        dw::node_file_name(study(), *node(0), *proj.png, 0),
        dw::node_file_name(study(), *node(2), *proj.png, 0),
        mk::ALL_PDF,
    };
    QStringList names;
    for (const QString& p : written) {
        EXPECT_EQ(QFileInfo(p).path(), folder);
        names << QFileInfo(p).fileName();
    }
    EXPECT_EQ(names, expected_names);
    EXPECT_TRUE(names[0].endsWith(" [dwg-pdf p1].png")) << names[0].toStdString();
    EXPECT_EQ(names[5], "100-PID-002 node markup [dwg-png p1].png");
    EXPECT_EQ(entries(folder), sorted(expected_names + QStringList{mk::GENERATED}));

    const json rec = mk::_read_generated(folder);
    std::vector<std::string> keys;
    for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "study", "folder", "pages", "pdf", "retry", "sha256", "legacy_note", "updated"}));
    EXPECT_EQ(rec["folder"], json(mk::_canonical(folder)));
    ASSERT_EQ(rec["pages"].size(), 3u);
    EXPECT_EQ(rec["pages"]["dwg-pdf|0"]["files"], json(std::vector<QString>(names.begin(), names.begin() + 3)));
    EXPECT_EQ(rec["pages"]["dwg-pdf|1"]["hash"],
              json(dw::page_signature(study(), *proj.pdf, 1, 2, dw::resolve(study(), proj.study_path, *proj.pdf))));
    EXPECT_EQ(rec["pdf"]["file"], json(mk::ALL_PDF));
    EXPECT_EQ(rec["pdf"]["hash"].get<std::string>().size(), 64u);

    // One PDF page per marked page, each the size of its image at 150 dpi.
    const auto sizes = pdf_pages(folder + "/" + mk::ALL_PDF);
    ASSERT_EQ(sizes.size(), 3u);
    const QImage png_page = dr::render_marked(study(), proj.study_path, *proj.png, 0);
    EXPECT_NEAR(sizes[2].width(), png_page.width() / 150.0 * 72, 0.5);
    EXPECT_NEAR(sizes[2].height(), png_page.height() / 150.0 * 72, 0.5);
    EXPECT_NEAR(std::max(sizes[0].width(), sizes[0].height()), 2400 / 150.0 * 72, 0.5);   // 406.4 mm
}

TEST_F(ExportRun, AnUnchangedStudyWritesOnlyTheRecordAndOneChangeRedoesOnlyItsPage) {
    run({true});
    const QString folder = export_folder();
    const json first = mk::_read_generated(folder);
    const auto stamps = mtimes(folder);

    // Nothing changed: no page is drawn again, the PDF stays.
    EXPECT_TRUE(run({false}).isEmpty());
    const json second = mk::_read_generated(folder);
    EXPECT_EQ(second["pages"], first["pages"]);
    EXPECT_EQ(second["pdf"], first["pdf"]);
    EXPECT_EQ(without(mtimes(folder), mk::GENERATED), without(stamps, mk::GENERATED));

    // A node renamed: exactly the page it is marked on, and the PDF.
    node(2)->name += " (north)";   // node 3 is marked only on the PNG
    const QStringList written = run({false});
    QStringList names;
    for (const QString& p : written) names << QFileInfo(p).fileName();
    EXPECT_EQ(names, (QStringList{dw::page_file_name(*proj.png, 0, 1),
                                  dw::node_file_name(study(), *node(0), *proj.png, 0),
                                  dw::node_file_name(study(), *node(2), *proj.png, 0), mk::ALL_PDF}));
    EXPECT_TRUE(names[2].contains("(north)"));
    const json third = mk::_read_generated(folder);
    EXPECT_EQ(third["pages"]["dwg-pdf|0"], first["pages"]["dwg-pdf|0"]);
    EXPECT_NE(third["pages"]["dwg-png|0"]["hash"], first["pages"]["dwg-png|0"]["hash"]);
    EXPECT_NE(third["pdf"]["hash"], first["pdf"]["hash"]);
    // The renamed node's old image is gone, the PDF pages' files kept.
    for (const auto& f : first["pages"]["dwg-png|0"]["files"]) {
        const QString name = QString::fromStdString(f.get<std::string>());
        EXPECT_EQ(QFileInfo::exists(folder + "/" + name), names.contains(name)) << name.toStdString();
    }
    EXPECT_EQ(mtimes(folder, first_files(first, "dwg-pdf|0")), pick(stamps, first_files(first, "dwg-pdf|0")));
    EXPECT_EQ(pdf_pages(folder + "/" + mk::ALL_PDF).size(), 3u);
}

TEST_F(ExportRun, ErasingEveryMarkDeletesEveryFileAndEmptiesTheRecord) {
    run({true});
    const QString folder = export_folder();
    for (auto& m : study().markups) m->shapes.clear();
    EXPECT_TRUE(run({false}).isEmpty());
    EXPECT_TRUE(study().markups.empty());   // pruned
    EXPECT_EQ(entries(folder), QStringList{mk::GENERATED});
    const json rec = mk::_read_generated(folder);
    EXPECT_TRUE(rec["pages"].empty());
    EXPECT_EQ(rec["pdf"], (json{{"hash", ""}, {"file", ""}}));
    EXPECT_FALSE(mk::has_generated(study(), proj.study_path));
}

TEST_F(ExportRun, APageThatCannotBeDrawnKeepsItsFilesAndThePdf) {
    run({true});
    const QString folder = export_folder();
    const json before = mk::_read_generated(folder);
    const auto stamps = mtimes(folder);
    QFile::remove(dw::resolve(study(), proj.study_path, *proj.png));
    node(0)->name += " renamed";   // node 1 is on PDF page 1 and on the PNG
    FailedPages failed;
    const QStringList written = run({true, &failed});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, proj.png);
    EXPECT_EQ(failed[0].second, 0);
    const json after = mk::_read_generated(folder);
    EXPECT_EQ(after["pages"]["dwg-png|0"], before["pages"]["dwg-png|0"]);
    EXPECT_EQ(after["pdf"], before["pdf"]);
    EXPECT_EQ(mtimes(folder, {mk::ALL_PDF}), pick(stamps, {mk::ALL_PDF}));
    for (const QString& p : written) EXPECT_FALSE(p.endsWith(".pdf"));
    EXPECT_EQ(written.size(), 5);   // both PDF pages again
}

TEST_F(ExportRun, ANeverExportedPageThatCannotBeDrawnIsNotRecorded) {
    QFile::remove(dw::resolve(study(), proj.study_path, *proj.pdf));
    FailedPages failed;
    run({true, &failed});
    EXPECT_EQ(failed.size(), 2u);
    const json rec = mk::_read_generated(export_folder());
    EXPECT_FALSE(rec["pages"].contains("dwg-pdf|0"));
    EXPECT_TRUE(rec["pages"].contains("dwg-png|0"));
    EXPECT_EQ(rec["pdf"]["file"], "");
}

TEST_F(ExportRun, EntriesInTheWayAreNeverWrittenOverOrDeleted) {
    run({true});
    const QString folder = export_folder();
    const json first = mk::_read_generated(folder);
    const QString page_name = dw::page_file_name(*proj.png, 0, 1);
    const QString node_name3 = dw::node_file_name(study(), *node(2), *proj.png, 0);
    // The page image replaced by a link to a file outside, a node image by a folder.
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.png");
    write_text(victim, "keep me");
    QFile::remove(folder + "/" + page_name);
    ASSERT_TRUE(QFile::link(victim, folder + "/" + page_name));
    QFile::remove(folder + "/" + node_name3);
    ASSERT_TRUE(QDir(folder).mkdir(node_name3));
    write_text(folder + "/" + node_name3 + "/inside.txt", "mine");
    // A user's own file carries the name the PDF page 2 image would take after a rename.
    proj.pdf->number = "100-PID-009";
    const QString users = dw::page_file_name(*proj.pdf, 1, 2);
    write_text(folder + "/" + users, "user's");

    const QStringList written = run({false});
    QStringList names;
    for (const QString& p : written) names << QFileInfo(p).fileName();
    EXPECT_TRUE(names.contains(numbered(page_name, 2))) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains(numbered(node_name3, 2)));
    EXPECT_TRUE(names.contains(numbered(users, 2)));
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_TRUE(QFileInfo(folder + "/" + page_name).isSymLink());
    EXPECT_EQ(read_text(folder + "/" + node_name3 + "/inside.txt"), "mine");
    EXPECT_EQ(read_text(folder + "/" + users), "user's");
    // The old names drop out of the record without anything deleted; nothing waits for a retry.
    const json rec = mk::_read_generated(folder);
    const std::string dumped = rec["pages"].dump();
    EXPECT_EQ(dumped.find(page_name.toStdString() + "\""), std::string::npos);
    EXPECT_TRUE(rec["retry"].empty());
    // The renamed drawing's old files are deleted.
    for (const auto& f : first["pages"]["dwg-pdf|1"]["files"])
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + QString::fromStdString(f.get<std::string>())));
}

TEST_F(ExportRun, ARecordNamingAUsersFileNeverDeletesOrReplacesIt) {
    run({true});
    const QString folder = export_folder();
    // The user's files in the export folder, one of them under a name of the
    // export's own pattern, and one of the export's images edited by the user.
    write_text(folder + "/thesis.docx", "my thesis");
    write_text(folder + "/Notes [mine].png", "my notes");
    const QString edited = dw::page_file_name(*proj.png, 0, 1);
    write_text(folder + "/" + edited, "my edit");
    // A damaged or foreign record: it lists them as the files of a page no
    // longer marked, as a deletion to retry and as the combined PDF, with a
    // digest that is not theirs.
    json rec = mk::_read_generated(folder);
    rec["pages"]["gone|0"] = json{{"hash", "x"}, {"files", json::array({"thesis.docx", "Notes [mine].png"})}};
    rec["retry"] = json::array({"thesis.docx", "Notes [mine].png"});
    rec["sha256"]["Notes [mine].png"] = std::string(64, '0');
    rec["pdf"]["file"] = "thesis.docx";
    mk::_write_generated(folder, rec);

    node(2)->name += " (north)";   // the PNG page is drawn again: its edited image is stale
    run({false});
    EXPECT_EQ(read_text(folder + "/thesis.docx"), "my thesis");
    EXPECT_EQ(read_text(folder + "/Notes [mine].png"), "my notes");
    EXPECT_EQ(read_text(folder + "/" + edited), "my edit");
    const json after = mk::_read_generated(folder);
    EXPECT_FALSE(after["pages"].contains("gone|0"));
    EXPECT_TRUE(after["retry"].empty());
    // The new page image took the next free name; the PDF was made anew beside the user's file.
    EXPECT_EQ(first_files(after, "dwg-png|0").value(0), numbered(edited, 2));
    EXPECT_EQ(after["pdf"]["file"], json(numbered(mk::ALL_PDF, 2)));
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + mk::ALL_PDF));   // no longer listed: left alone
    // What the record lists it knows by content.
    for (const auto& [key, page] : after["pages"].items())
        for (const auto& f : page["files"]) {
            const QString name = QString::fromStdString(f.get<std::string>());
            const QByteArray digest =
                QCryptographicHash::hash(read_text(folder + "/" + name), QCryptographicHash::Sha256).toHex();
            EXPECT_EQ(after["sha256"][f.get<std::string>()], json(QString::fromLatin1(digest))) << name.toStdString();
        }

    // Files the export wrote and still holds as written are deleted when stale.
    const QStringList before = first_files(after, "dwg-pdf|1");
    for (auto& m : study().markups)
        if (m->drawing_id == proj.pdf->id && m->page == 1) m->shapes.clear();
    run({false});
    for (const QString& name : before) EXPECT_FALSE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
}

TEST_F(ExportRun, ARecordWithoutDigestsDeletesNothingOfItsOwn) {
    run({true});
    const QString folder = export_folder();
    json rec = mk::_read_generated(folder);
    rec.erase("sha256");   // as an earlier release wrote it
    mk::_write_generated(folder, rec);
    const QStringList stale = first_files(rec, "dwg-pdf|1");
    for (auto& m : study().markups)
        if (m->drawing_id == proj.pdf->id && m->page == 1) m->shapes.clear();
    node(2)->name += " (north)";
    const QStringList written = run({false});
    for (const QString& name : stale) EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    const json after = mk::_read_generated(folder);
    EXPECT_FALSE(after["pages"].contains("dwg-pdf|1"));
    EXPECT_TRUE(after["retry"].empty());
    // The files of the page drawn again are written over under their own names, and known from then on.
    EXPECT_EQ(QFileInfo(written.value(0)).fileName(), dw::page_file_name(*proj.png, 0, 1));
    EXPECT_TRUE(after["sha256"].contains(dw::page_file_name(*proj.png, 0, 1).toStdString()));
}

TEST_F(ExportRun, TwoOutputsDifferingOnlyInLetterCaseGetTwoFiles) {
    // Two drawings whose numbers differ only in case, and the same id tag in their names.
    auto twin = std::make_shared<Drawing>(*proj.png);
    twin->id = "DWG-PNG";
    twin->number = "100-pid-002";
    study().drawings.push_back(twin);
    auto m = std::make_shared<NodeMarkup>();
    m->node_id = node(0)->id;
    m->drawing_id = twin->id;
    m->shapes.push_back(shape("rect", {{0.1, 0.1}, {0.3, 0.3}}, "twin-1"));
    study().markups.push_back(m);
    const QString a = dw::page_file_name(*proj.png, 0, 1), b = dw::page_file_name(*twin, 0, 1);
    ASSERT_EQ(a.toLower(), b.toLower());
    ASSERT_NE(a, b);
    const QStringList written = run({true});
    QStringList names;
    for (const QString& p : written) names << QFileInfo(p).fileName();
    EXPECT_TRUE(names.contains(a));
    EXPECT_TRUE(names.contains(numbered(b, 2))) << names.join(" | ").toStdString();
    EXPECT_FALSE(names.contains(b));
}

TEST_F(ExportRun, ARecordReplacedWhileExportingStopsTheRunBeforeAnythingIsWritten) {
    run({true});
    const QString folder = export_folder();
    const auto stamps = mtimes(folder);
    for (auto& mm : study().markups) mm->shapes.clear();   // would delete everything
    mk::after_folder_check = [](const QString& f) {
        json other = mk::_read_generated(f);
        other["study"] = "someone else";
        mk::_write_generated(f, other);
    };
    try {
        run({true});
        ADD_FAILURE() << "the run went on";
    } catch (const hzn::ExportRefused& e) {
        EXPECT_EQ(e.message(), "The study's marked-up P&ID folder changed while Zirv was exporting; nothing more was "
                               "written. Save again.");
    }
    mk::after_folder_check = nullptr;
    EXPECT_EQ(without(mtimes(folder), mk::GENERATED), without(stamps, mk::GENERATED));
}

TEST_F(ExportRun, ThePerNodeAndPdfSwitches) {
    run({true});
    const QString folder = export_folder();
    const json first = mk::_read_generated(folder);
    Opts o{true};
    o.per_node = false;
    o.pdf = false;
    const QStringList written = mk::export_markups(study(), proj.study_path, o.options());
    EXPECT_EQ(written.size(), 3);   // the page images alone
    const json rec = mk::_read_generated(folder);
    for (const auto& [key, page] : rec["pages"].items()) EXPECT_EQ(page["files"].size(), 1u) << key;
    EXPECT_EQ(rec["pdf"], first["pdf"]);
    EXPECT_EQ(entries(folder).size(), 5);   // three pages, the untouched PDF and the record
}

TEST_F(ExportRun, TheEarlierReleaseNoteIsGivenOncePerFolder) {
    const QString markups = proj.folder + "/" + dw::MARKUPS_DIR;
    QDir().mkpath(markups);
    write_text(markups + "/Node 1 Feed, 100-PID-001 p1.png", "old");
    QStringList notes;
    run({true, nullptr, &notes});
    EXPECT_EQ(notes, QStringList{mk::LEGACY_NOTE});
    EXPECT_EQ(mk::_read_generated(export_folder())["legacy_note"], true);
    notes.clear();
    run({false, nullptr, &notes});
    EXPECT_TRUE(notes.isEmpty());
    EXPECT_EQ(read_text(markups + "/Node 1 Feed, 100-PID-001 p1.png"), "old");
}

TEST_F(ExportRun, AFailedWriteTakesBackTheUnlistedFilesItWrote) {
    run({true});
    const QString folder = export_folder();
    const json before = mk::_read_generated(folder);
    qint64 largest_png = 0;
    for (const QString& f : entries(folder))
        if (f.endsWith(".png")) largest_png = std::max(largest_png, QFileInfo(folder + "/" + f).size());
    const qint64 pdf_size = QFileInfo(folder + "/" + mk::ALL_PDF).size();
    ASSERT_GT(pdf_size, 2 * largest_png) << "the combined PDF must be the largest file for this test";
    // Node 1 renamed: its two images get new names; the PDF, written last, is
    // larger than the file-size limit set for the run.
    node(0)->name = "Renamed";
    const QString renamed_pdf = dw::node_file_name(study(), *node(0), *proj.pdf, 0);
    const QString renamed_png = dw::node_file_name(study(), *node(0), *proj.png, 0);
    {
        FileSizeLimit limit(largest_png + (pdf_size - largest_png) / 2);
        EXPECT_THROW(run({false}), hzn::FileError);
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + renamed_pdf));
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + renamed_png));
    EXPECT_EQ(QFileInfo(folder + "/" + mk::ALL_PDF).size(), pdf_size);
    // The record lists what it listed before, each file there; the page
    // images written over in place are known by what they now hold.
    const json after = mk::_read_generated(folder);
    EXPECT_EQ(after["pages"].size(), before["pages"].size());
    for (const auto& [key, page] : before["pages"].items()) EXPECT_EQ(after["pages"][key]["files"], page["files"]) << key;
    EXPECT_EQ(after["pdf"], before["pdf"]);
    EXPECT_FALSE(after.contains("writing"));
    EXPECT_EQ(sorted(listed_files(after) + QStringList{mk::GENERATED}), entries(folder));
    // The next run takes the wanted names, not numbered ones, and leaves
    // only what it lists.
    const QStringList written = run({false});
    QStringList names;
    for (const QString& p : written) names << QFileInfo(p).fileName();
    EXPECT_TRUE(names.contains(renamed_pdf));
    EXPECT_TRUE(names.contains(renamed_png));
    for (const QString& n : names) EXPECT_FALSE(n.contains(" (2).")) << n.toStdString();
    EXPECT_EQ(sorted(listed_files(mk::_read_generated(folder)) + QStringList{mk::GENERATED}), entries(folder));
}

}  // namespace

}  // namespace markup_test
