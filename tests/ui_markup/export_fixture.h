#pragma once
// The marked test project (a two-page PDF and a PNG, three nodes) for the
// export tests, with small helpers to look at an export folder.
#include "core/errors.h"
#include "markup_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>

namespace markup_test {

using hzn::json;
using hzn::ui::markup::FailedPages;

// The options of one run, in the order the tests give them.
struct Opts {
    bool force = true;
    FailedPages* failed = nullptr;
    QStringList* notes = nullptr;
    bool per_node = true;
    bool pdf = true;
    // Small pages draw fast; one case draws the program's full size.
    int long_side = SMALL_PAGES;
    static constexpr int SMALL_PAGES = 400;
    hzn::ui::markup::ExportOptions options() const {
        hzn::ui::markup::ExportOptions o;
        o.force = force;
        o.failed = failed;
        o.notes = notes;
        o.per_node = per_node;
        o.pdf = pdf;
        o.long_side = long_side;
        return o;
    }
};

inline void write_text(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
}

inline QByteArray read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}

inline QStringList sorted(QStringList l) {
    l.sort();
    return l;
}

// Every entry of the folder (hidden ones and broken links included), sorted.
inline QStringList entries(const QString& folder) {
    return sorted(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// "stem (n).ext"
inline QString numbered(const QString& name, int n) {
    const int dot = name.lastIndexOf('.');
    return name.left(dot) + QString(" (%1)").arg(n) + name.mid(dot);
}

// The entries of a folder as (inode, modification time): a file written again changes.
using Stamps = std::map<QString, std::pair<qulonglong, qint64>>;
inline Stamps mtimes(const QString& folder, const QStringList& only = {}) {
    Stamps out;
    for (const QString& name : entries(folder)) {
        if (!only.isEmpty() && !only.contains(name)) continue;
        struct stat st{};
        if (::lstat(QFile::encodeName(folder + "/" + name).constData(), &st) == 0)
            out[name] = {qulonglong(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}
inline Stamps without(Stamps s, const QString& name) {
    s.erase(name);
    return s;
}
inline Stamps pick(const Stamps& s, const QStringList& names) {
    Stamps out;
    for (const auto& [k, v] : s)
        if (names.contains(k)) out[k] = v;
    return out;
}
inline QStringList first_files(const json& record, const std::string& key) {
    QStringList out;
    for (const auto& f : record["pages"][key]["files"]) out << QString::fromStdString(f.get<std::string>());
    return out;
}

// Every file a record lists: the pages' files and the combined PDF.
inline QStringList listed_files(const json& record) {
    QStringList out;
    for (const auto& [key, page] : record["pages"].items())
        for (const auto& f : page["files"]) out << QString::fromStdString(f.get<std::string>());
    if (record["pdf"].is_object() && !record["pdf"]["file"].get<std::string>().empty())
        out << QString::fromStdString(record["pdf"]["file"].get<std::string>());
    return out;
}

// Page sizes of a PDF file, in points.
inline std::vector<QSizeF> pdf_pages(const QString& path) {
    QPdfDocument doc;
    std::vector<QSizeF> out;
    if (doc.load(path) != QPdfDocument::Error::None) return out;
    for (int i = 0; i < doc.pageCount(); ++i) out.push_back(doc.pagePointSize(i));
    return out;
}

// Files larger than `bytes` cannot be written while it lives (the writes fail
// with EFBIG instead of a signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dr::CACHE.clear();
        dr::COUNTS.clear();
        mk::COUNT_CACHE.clear();
        proj = hzn::testkit::marked_project();
        study().info->title = "Marked study";
    }
    void TearDown() override { mk::after_folder_check = nullptr; }

    Study& study() { return *proj.study; }
    Ptr<Node> node(int i) { return study().nodes[size_t(i)]; }
    QStringList run(const Opts& o) { return mk::export_markups(study(), proj.study_path, o.options()); }
    QString export_folder() { return mk::study_dir(study(), proj.study_path); }
    QString markups_dir() { return proj.folder + "/" + dw::MARKUPS_DIR; }

    hzn::testkit::MarkedProject proj;
};

}  // namespace markup_test
