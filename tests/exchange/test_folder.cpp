// The exchange folder: where it comes from, its layout, the README and the
// schemas (golden files), outbox messages and the summary path.
#include "fixture.h"

#include <QRegularExpression>
#include <filesystem>

using namespace xtest;

using Folder = ExchangeFixture;

// A folder passed as argument wins over the setting, and the setting is used when no argument is
// given. With neither, the user is told to set one.
TEST_F(Folder, FolderOfArgumentSettingAndRefusals) {
    EXPECT_EQ(X::folder_of(*study), folder);
    EXPECT_EQ(X::folder_of(*study, "/elsewhere"), "/elsewhere");
    study->workflow->exchange_folder = "";
    EXPECT_EQ(X::folder_of(*study, "/elsewhere"), "/elsewhere");
    try {
        X::folder_of(*study);
        ADD_FAILURE();
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "Set the Power Automate exchange folder first (Review \u25b8 Workflow settings): "
                               "a SharePoint folder synced to this computer.");
    }
    for (const QString& relative : {QString("exchange"), QString("./x"), QString("../up")}) {
        study->workflow->exchange_folder = relative;
        // An empty argument puts the relative path from the setting to the test, and the second
        // pass gives it as the argument too. Both must end in the same refusal.
        for (const QString& given : {QString(), relative}) {
            try {
                X::folder_of(*study, given);
                ADD_FAILURE() << relative.toStdString();
            } catch (const hzn::InvalidValue& e) {
                EXPECT_EQ(e.message(),
                          "The exchange folder must be a full path: set it again in Review \u25b8 Workflow settings.");
            }
        }
    }
}

TEST_F(Folder, SetupWritesLayoutAndIsRepeatable) {
    // The returned list is compared in order: the three schemas first and the README last.
    const QStringList paths = X::setup(folder);
    ASSERT_EQ(paths.size(), 4);
    EXPECT_EQ(paths, QStringList({folder + "/schemas/envelope.schema.json", folder + "/schemas/action.schema.json",
                                  folder + "/schemas/inbox-payload.schema.json", folder + "/README.txt"}));
    for (const char* d : {"outbox", "inbox", "inbox/processed", "studies", "schemas"})
        EXPECT_TRUE(QFileInfo(folder + "/" + d).isDir()) << d;
    // Setup leaves this folder out; a sync creates it when it has a file to reject.
    EXPECT_FALSE(QFileInfo::exists(folder + "/inbox/rejected"));
    // Stands for a message already waiting in the inbox, which a second setup must leave in place.
    QFile other(folder + "/inbox/keep.json");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("{}");
    other.close();
    // The contents are kept before the second run, so the comparison below shows that setup writes
    // the same bytes again.
    QList<QByteArray> first;
    for (const QString& p : paths) first << bytes_of(p);
    EXPECT_EQ(X::setup(folder), paths);
    for (int i = 0; i < paths.size(); ++i) EXPECT_EQ(bytes_of(paths[i]), first[i]);
    EXPECT_TRUE(QFileInfo::exists(folder + "/inbox/keep.json"));
    EXPECT_TRUE(names_in(folder + "/schemas").filter(".tmp").isEmpty());
}

TEST_F(Folder, GoldenReadmeAndSchemas) {
    const QStringList paths = X::setup(folder);
    for (const QString& p : paths) {
        const QString name = QFileInfo(p).fileName();
        const QByteArray golden = bytes_of(data_file(name));
        // bytes_of returns nothing for a missing file, so this stops the test with the file's name
        // when the golden copy is absent, before anything is compared with it.
        ASSERT_FALSE(golden.isEmpty()) << name.toStdString();
        EXPECT_EQ(bytes_of(p), golden) << name.toStdString();
    }
    const QStringList lines = X::README.split('\n');
    ASSERT_EQ(lines.size(), 13);   // twelve lines and the final line break
    // The second line underlines the title, so both must be 37 characters long; a changed title
    // needs a changed rule.
    EXPECT_EQ(lines[1], QString(37, '='));
    EXPECT_EQ(lines[0].size(), 37);
    EXPECT_EQ(lines[3].indexOf("outbox/"), 16);
    EXPECT_EQ(lines[3].indexOf('('), 26);
    EXPECT_EQ(lines[4].indexOf('('), 26);
    // Looks for the first non-blank character from column 9 on. It must stand at column 16 or
    // later, so columns 9 to 15 are blank; a line with nothing there gives -1 and fails as well.
    for (int i : {5, 6, 7}) EXPECT_EQ(lines[i].indexOf(QRegularExpression("\\S"), 9) >= 16, true);
}

TEST(FolderSchemas, Members) {
    const auto& action = X::SCHEMAS.at("action");
    EXPECT_EQ(action.at("properties").size(), 33u);
    EXPECT_FALSE(action.contains("required"));
    for (const char* k : {"risk_unmitigated", "risk_mitigated", "risk_residual", "risk_after_action"})
        EXPECT_EQ(action.at("properties").at(k).at("properties").size(), 3u) << k;
    const auto& env = X::SCHEMAS.at("envelope");
    // Comparing the dumped text fixes the order of the names as well as the set. The members
    // "study" and "sender" are written by post but are not required.
    EXPECT_EQ(env.at("required").dump(), R"(["schema","id","type","study_id","sent_at","payload"])");
    EXPECT_FALSE(X::SCHEMAS.at("inbox-payload").contains("required"));
}

TEST(FolderOutbox, StampOfSentAt) {
    // The stamp keeps the date and clock digits as written and drops the fraction and the zone.
    // Nothing is converted to UTC: 05:06:07+01:00 gives 050607, not 040607.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-03-04T05:06:07+01:00", "20260304T050607"},
        {"2026-03-04T05:06:07.123456+01:00", "20260304T050607"},
        {"2026-03-04T05:06:07Z", "20260304T050607"},
        {"2026-03-04T05:06:07.5", "20260304T050607"},
    };
    for (const auto& [sent, stamp] : cases) EXPECT_EQ(X::outbox_stamp(sent), stamp) << sent;
}

TEST_F(Folder, PostNamesAndWritesTheEnvelope) {
    // An empty title must still produce a "study" member, holding an empty text, as checked below.
    study->info->title = "";
    const hzn::json payload = {{"note", "p \u2264 1e-3"}, {"a", 1}};
    const QString p1 = X::post(*study, "action.issued", payload);
    // The same type and payload twice, most likely within one second, must still give two files;
    // the part of the name taken from the message id keeps them apart.
    const QString p2 = X::post(*study, "action.issued", payload);
    EXPECT_NE(p1, p2);
    const QString name = QFileInfo(p1).fileName();
    EXPECT_EQ(QFileInfo(p1).path(), folder + "/outbox");
    EXPECT_TRUE(QRegularExpression("^\\d{8}T\\d{6}_action\\.issued_[0-9a-f]{8}\\.json$").match(name).hasMatch())
        << name.toStdString();
    const QByteArray text = bytes_of(p1);
    EXPECT_TRUE(text.contains("\u2264"));
    EXPECT_FALSE(text.endsWith('\n'));
    const hzn::json m = hzn::jsonio::loads(text.toStdString());
    // Reading the file and dumping it again with the same options must give identical bytes, which
    // pins down the layout of the envelope.
    EXPECT_EQ(hzn::jsonio::dumps(m, {1, false}), text.toStdString());
    QStringList keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, QStringList({"schema", "id", "type", "study_id", "study", "sent_at", "sender", "payload"}));
    EXPECT_EQ(m["sender"], "");
    EXPECT_EQ(m["study"], "");
    EXPECT_EQ(m["id"].get<std::string>().size(), 36u);
    // This type has no underscore, so the third part of the name starts with the id. Its first
    // eight characters must equal those of the full 36-character id inside the message.
    EXPECT_EQ(name.section('_', 2).left(8), QString::fromStdString(m["id"].get<std::string>()).left(8));
    EXPECT_EQ(m["payload"], payload);
    EXPECT_EQ(names_in(folder + "/outbox").filter(".tmp").size(), 0);
    // A type the program never sends is posted all the same.
    EXPECT_TRUE(QFileInfo::exists(X::post(*study, "custom.thing", hzn::json::object())));
}

TEST_F(Folder, WriteRefusesALinkedTarget) {
    QDir().mkpath(folder + "/studies");
    const QString target = tmp.filePath("outside.json");
    // Opening the temporary QFile creates an empty file, and its destructor closes it at once, so
    // the link below points at a file that exists.
    QFile(target).open(QIODevice::WriteOnly);
    std::filesystem::create_symlink(target.toStdString(), (folder + "/studies/x.json").toStdString());
    EXPECT_THROW(X::_write(folder + "/studies/x.json", "{}"), hzn::FileError);
    EXPECT_EQ(bytes_of(target), QByteArray());
}

TEST_F(Folder, SummaryPathCases) {
    // The studies folder does not exist yet. weakly_canonical resolves the part of the path that
    // does and appends the rest, so the expected value holds even if the temporary directory lies
    // behind a link.
    EXPECT_EQ(X::summary_path(folder, "abc-123"),
              std::filesystem::weakly_canonical((folder + "/studies").toStdString()).string().c_str() +
                  QString("/abc-123.json"));
    const QString bad = "The study id is not a valid identifier, so its status cannot be published. "
                        "Save the study as a new file and try again.";
    // Besides path separators, dots and blanks, this covers CON and lpt1, device names that
    // Windows reserves in either letter case.
    for (const char* id : {"", "../x", "a/b", "a.b", "CON", "lpt1", ".hidden", "a b"}) {
        try {
            X::summary_path(folder, id);
            ADD_FAILURE() << id;
        } catch (const hzn::InvalidValue& e) {
            EXPECT_EQ(e.message(), bad) << id;
        }
    }
    // A studies folder that is a link to another folder is followed.
    const QString real = tmp.filePath("real_studies");
    // The parent folder must exist before the link is made, but "studies" must not, or
    // create_symlink would throw. So the calls above must not have created it.
    QDir().mkpath(real);
    QDir().mkpath(folder);
    std::filesystem::create_symlink(real.toStdString(), (folder + "/studies").toStdString());
    EXPECT_EQ(X::summary_path(folder, "s1"),
              std::filesystem::canonical(real.toStdString()).string().c_str() + QString("/s1.json"));
}
