// The program's page and export libraries, loaded when first needed: this
// program links what zirv links and nothing of them.  Every page key is
// registered at start; loading a library registers exactly the keys of its
// row of the table; each page is built through its library's own factory and
// is found through its interface; a library that cannot be loaded is
// reported and the window shows a placeholder; the start of the window and
// of the program loads none of them.
#include "core/errors.h"
#include "exports_table.h"
#include "hzn/model.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/host.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/page_ops.h"
#include "pages_table.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace hzn;
namespace host = hzn::ui::host;
using hzn::ui::main_window::MainWindow;

// A factory that is neither a page library's nor a lazy one.
struct Sentinel {
    QWidget* operator()(host::Controller*, host::Host*) const { return nullptr; }
};

QStringList table_keys(const zirv::PageLibrary& lib) {
    QStringList out;
    for (const char* k : lib.keys) out << QString::fromLatin1(k);
    return out;
}

bool loaded(const QString& library) {
    return host::loaded_library_entry(library, zirv::register_entry(library).constData()) != nullptr;
}

// The program's libraries in this process's memory map (file names).
QStringList mapped_libraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    QSet<QString> names;
    if (maps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const int slash = line.lastIndexOf('/');
            if (slash >= 0) names.insert(QString::fromLocal8Bit(line.mid(slash + 1)));
        }
    return QStringList(names.begin(), names.end());
}

// Libraries none of which may be loaded before a page or an export needs it.
QStringList not_at_start() {
    QStringList out;
    for (const auto& lib : zirv::page_libraries())
        out << QStringLiteral("libzirv_") + QString::fromLatin1(lib.name) + QStringLiteral(".so");
    out << QStringLiteral("libzirv_exports.so") << QStringLiteral("libxlsxwriter") << QStringLiteral("libzip");
    return out;
}

QStringList unwanted_in(const QStringList& files) {
    QStringList out;
    for (const QString& f : files)
        for (const QString& w : not_at_start())
            if (f.startsWith(w)) out << f;
    return out;
}

// ---------------------------------------------------------------- start

// Run in a child process of this program (the parent test below): the
// window shown up to its first paint loads no page or export library.
TEST(LazyStart, ChildWindow) {
    if (qEnvironmentVariable("ZIRV_LAZY_START_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "run by LazyStart.WindowLoadsNoPageLibrary";
    hzn::testing::ScriptedPrompter prompts;
    prompts.strict = false;
    zirv::register_exports();
    zirv::register_pages();
    ui::commands::register_commands();
    {
        MainWindow w;
        w.resize(1400, 900);
        w.show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        w.repaint();
        EXPECT_EQ(w.current_key(), "overview");
        const QStringList unwanted = unwanted_in(mapped_libraries());
        EXPECT_TRUE(unwanted.isEmpty()) << unwanted.join(", ").toStdString();
        for (const auto& lib : zirv::page_libraries()) EXPECT_FALSE(loaded(QString::fromLatin1(lib.name))) << lib.name;
        EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
    }
    host::set_commands_factory({});
}

TEST(LazyStart, WindowLoadsNoPageLibrary) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZIRV_LAZY_START_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LazyStart.ChildWindow")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// The program itself: up to its page and export tables registered (its
// command line refusing a short export) it loads none of them either.
TEST(LazyStart, ProgramLoadsNoPageLibrary) {
    QProcess zirv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zirv.setProcessEnvironment(env);
    zirv.start(QStringLiteral(ZIRV_PROGRAM), {QStringLiteral("--export")});
    ASSERT_TRUE(zirv.waitForFinished(120000));
    EXPECT_EQ(zirv.exitCode(), 2);   // the usage line
    QStringList files;
    for (const QByteArray& line : zirv.readAllStandardError().split('\n')) {
        const int at = line.indexOf("file=");
        if (at < 0) continue;
        QByteArray name = line.mid(at + 5);
        name = name.left(name.indexOf(' '));
        files << QString::fromLocal8Bit(name.mid(name.lastIndexOf('/') + 1));
    }
    ASSERT_FALSE(files.isEmpty()) << "the dynamic linker reported no files";
    EXPECT_TRUE(files.contains(QStringLiteral("libzirv_ui_host.so"))) << files.join(", ").toStdString();
    const QStringList unwanted = unwanted_in(files);
    EXPECT_TRUE(unwanted.isEmpty()) << unwanted.join(", ").toStdString();
}

// ---------------------------------------------------------------- the table

TEST(PageTable, CoversEveryPageOfTheTreeOnce) {
    QStringList tabled;
    for (const auto& lib : zirv::page_libraries()) tabled << table_keys(lib);
    QStringList tree;
    for (const auto& [key, title] : host::page_keys())
        if (key != QLatin1String("overview")) tree << key;   // the window's own page
    QStringList sorted_tabled = tabled, sorted_tree = tree;
    sorted_tabled.sort();
    sorted_tree.sort();
    EXPECT_EQ(sorted_tabled, sorted_tree);
    EXPECT_EQ(QSet<QString>(tabled.begin(), tabled.end()).size(), tabled.size()) << "a key in two rows";
}

TEST(PageTable, EveryKeyIsRegisteredAtStartWithTheHostsTitle) {
    zirv::register_pages();
    for (const auto& lib : zirv::page_libraries())
        for (const QString& key : table_keys(lib)) {
            const host::PageInfo* info = nullptr;
            for (const auto& i : host::registered_pages())
                if (i.key == key) info = &i;
            ASSERT_TRUE(info) << key.toStdString();
            EXPECT_EQ(info->title, host::page_title(key));
            for (const auto& [k, title] : host::page_keys()) {
                if (k == key) {
                    EXPECT_EQ(info->title, title) << key.toStdString();
                }
            }
            EXPECT_TRUE(zirv::is_lazy(info->make)) << key.toStdString();
        }
}

// Each library's own register_pages() registers exactly the keys of its row
// (and no key of its own outside the table); running it again is harmless.
TEST(PageTable, EachLibraryRegistersExactlyItsKeys) {
    zirv::register_pages();
    const size_t before = host::registered_pages().size();
    for (const auto& lib : zirv::page_libraries()) {
        const QString name = QString::fromLatin1(lib.name);
        for (int run = 0; run < 2; ++run) {
            for (const auto& l : zirv::page_libraries())
                for (const QString& key : table_keys(l)) host::register_page(key, host::page_title(key), Sentinel{});
            host::library_function<void (*)()>(name, zirv::register_entry(name).constData())();
            QStringList registered;
            for (const auto& info : host::registered_pages())
                if (!info.make.target<Sentinel>()) registered << info.key;
            EXPECT_EQ(registered, table_keys(lib)) << lib.name << " run " << run;
            EXPECT_EQ(host::registered_pages().size(), before) << lib.name;
        }
    }
    zirv::register_pages();
}

// ---------------------------------------------------------------- pages

class LazyPages : public ::testing::Test {
protected:
    void SetUp() override {
        prompts_.strict = false;
        zirv::register_pages();
        ctl_.set_document(testkit::build_study(), QString(), store::FileRecord());
    }
    void TearDown() override {
        // Drawing pages still rendering end before the next test.
        zirv::wait_for_drawing_workers(3000);
        zirv::register_pages();
    }

    hzn::testing::ScriptedPrompter prompts_;
    ui::controller::StudyController ctl_;
};

// Each page of each library: the lazy factory loads its library, the
// library's factory builds the page, the page shows the study and is found
// through the interface the other pages and the commands use.
TEST_F(LazyPages, EachPageIsBuiltThroughItsLibrary) {
    using Check = std::function<bool(QWidget*)>;
    const std::map<QString, Check> interface_of = {
        {"matrix", [](QWidget* w) { return dynamic_cast<ui::MatrixCommands*>(w) != nullptr; }},
        {"worksheet", [](QWidget* w) { return dynamic_cast<ui::WorksheetCommands*>(w) != nullptr; }},
        {"lopa", [](QWidget* w) { return dynamic_cast<ui::LopaCommands*>(w) != nullptr; }},
        {"history", [](QWidget* w) { return dynamic_cast<ui::HistoryCommands*>(w) != nullptr; }},
        {"team", [](QWidget* w) { return dynamic_cast<ui::TeamCommands*>(w) != nullptr; }},
        {"docs", [](QWidget* w) { return dynamic_cast<ui::DocumentsCommands*>(w) != nullptr; }},
        {"registers", [](QWidget* w) { return dynamic_cast<ui::RegistersCommands*>(w) != nullptr; }},
        {"columns", [](QWidget* w) { return dynamic_cast<ui::ColumnsCommands*>(w) != nullptr; }},
        {"recs", [](QWidget* w) { return dynamic_cast<ui::RecsCommands*>(w) != nullptr; }},
        {"markup", [](QWidget* w) {
             return dynamic_cast<ui::MarkupCommands*>(w) != nullptr && dynamic_cast<host::MarkupPage*>(w) != nullptr;
         }},
    };
    hzn::testing::FakeHost main(&ctl_);
    for (const auto& lib : zirv::page_libraries()) {
        const QString name = QString::fromLatin1(lib.name);
        for (const QString& key : table_keys(lib)) {
            SCOPED_TRACE(key.toStdString());
            QWidget* w = zirv::lazy_page(name, key)(&ctl_, &main);
            ASSERT_TRUE(w);
            EXPECT_TRUE(loaded(name));
            main.add_page(key, w);
            auto* page = dynamic_cast<host::Page*>(w);
            ASSERT_TRUE(page);
            page->reload();
            if (auto it = interface_of.find(key); it != interface_of.end()) {
                EXPECT_TRUE(it->second(w));
            }
            // The library's own factory is in place of the lazy one.
            for (const auto& info : host::registered_pages()) {
                if (info.key == key) {
                    EXPECT_FALSE(zirv::is_lazy(info.make));
                }
            }
        }
    }
    EXPECT_TRUE(prompts_.shown.empty()) << prompts_.log().toStdString();
}

// The window built before any library was loaded keeps the lazy factories:
// every page of the tree still opens as its library's page.
TEST_F(LazyPages, EveryPageOpensInTheWindow) {
    ui::commands::register_commands();
    {
        MainWindow w;
        w.controller()->set_document(testkit::build_study(), QString(), store::FileRecord());
        for (const auto& [key, title] : host::page_keys()) {
            SCOPED_TRACE(key.toStdString());
            w.go(key);
            QCoreApplication::processEvents();
            EXPECT_EQ(w.current_key(), key);
            QWidget* page = w.built_page(key);
            ASSERT_TRUE(page);
            EXPECT_NE(page->objectName(), QStringLiteral("placeholder"));
        }
        EXPECT_TRUE(prompts_.of_kind("warning").empty()) << prompts_.log().toStdString();
    }
    host::set_commands_factory({});
}

// A library that cannot give the page: the factory refuses with the
// loader's message (never a crash), whatever the reason.
TEST_F(LazyPages, AFailingLibraryIsReported) {
    // A file that is there but is not a library.
    const QString damaged = host::library_file(QStringLiteral("ui_damaged_for_test"));
    ASSERT_FALSE(damaged.isEmpty());
    QFile file(damaged);
    const bool wrote = file.open(QIODevice::WriteOnly) && file.write("not a library\n") > 0;
    file.close();
    struct Case {
        const char* library;
        const char* key;
        const char* says;   // in the message
        bool skip;
    };
    const Case cases[] = {
        {"ui_no_such_pages", "nodes", "libzirv_ui_no_such_pages.so", false},
        {"ui_damaged_for_test", "nodes", "libzirv_ui_damaged_for_test.so", !wrote},
        {"ui_prompt", "nodes", "has no hzn_ui_prompt_register_pages", false},   // a library without pages
        {"ui_nodes", "matrix", "has no page \"matrix\"", false},                 // not a page of that library
        {"../ui_nodes", "nodes", "is not the name of a library", false},
        {"/tmp/x", "nodes", "is not the name of a library", false},
    };
    hzn::testing::FakeHost main(&ctl_);
    for (const Case& c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.library);
        zirv::register_pages();   // every key waits for its library again
        try {
            zirv::lazy_page(QString::fromLatin1(c.library), QString::fromLatin1(c.key))(&ctl_, &main);
            ADD_FAILURE() << "no refusal";
        } catch (const hzn::Error& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Zirv could not load one of its libraries: ")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
        }
    }
    if (wrote) QFile::remove(damaged);
}

// In the window the failure is reported as a failing page build is: a
// warning with the message, and the page's placeholder in its place.
TEST_F(LazyPages, TheWindowShowsAPlaceholderForALibraryThatIsMissing) {
    host::register_page(QStringLiteral("nodes"), host::page_title(QStringLiteral("nodes")),
                        zirv::lazy_page(QStringLiteral("ui_no_such_pages"), QStringLiteral("nodes")));
    ui::commands::register_commands();
    {
        MainWindow w;
        w.go(QStringLiteral("nodes"));
        QCoreApplication::processEvents();
        QWidget* page = w.built_page(QStringLiteral("nodes"));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->objectName(), QStringLiteral("placeholder"));
        const auto warnings = prompts_.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts_.log().toStdString();
        EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("libzirv_ui_no_such_pages.so")))
            << warnings[0].text.toStdString();
        // The other pages open as before.
        w.go(QStringLiteral("matrix"));
        ASSERT_TRUE(w.built_page(QStringLiteral("matrix")));
        EXPECT_NE(w.built_page(QStringLiteral("matrix"))->objectName(), QStringLiteral("placeholder"));
    }
    host::set_commands_factory({});
}

// ---------------------------------------------------------------- exports

TEST(LazyExports, EveryKindIsRegisteredAndRunsThroughItsLibrary) {
    zirv::register_exports();
    EXPECT_EQ(host::export_kinds(),
              (QStringList{"xlsx", "docx", "qra_csv", "qra_json", "markups_pdf"}));
    struct Case {
        const char* kind;
        const char* label;
        const char* suffix;
        bool touches;
        QByteArray starts;   // the file's first bytes; empty: refused
    };
    const Case cases[] = {
        {"xlsx", "Excel workbook", "xlsx", false, "PK"},
        {"docx", "Word report", "docx", false, "PK"},
        {"qra_csv", "QRA hand-off (CSV)", "csv", true, ""},
        {"qra_json", "QRA hand-off (JSON)", "json", true, "{"},
        {"markups_pdf", "Marked-up P&IDs (PDF)", "pdf", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const host::Exporter* ex = host::find_export(QString::fromLatin1(c.kind));
        ASSERT_TRUE(ex);
        EXPECT_EQ(ex->label, QString::fromUtf8(c.label));
        EXPECT_EQ(ex->suffix, QString::fromLatin1(c.suffix));
        EXPECT_EQ(ex->touches_study, c.touches);
        auto study = testkit::build_study();
        if (QByteArray(c.kind) == "markups_pdf") {
            // Nothing of the built study is marked up: refused, by the drawing page's library.
            EXPECT_THROW(ex->run(*study, QString()), hzn::InvalidValue);
            EXPECT_TRUE(loaded(QStringLiteral("ui_markup")));
            continue;
        }
        const QByteArray bytes = ex->run(*study, QString());
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(bytes.startsWith(c.starts)) << bytes.left(16).toStdString();
    }
    EXPECT_TRUE(host::loaded_library_entry(QStringLiteral("exports"), "hzn_exports_entry"));
}

}  // namespace
