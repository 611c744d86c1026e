// Export file names of marked-up pages and node images, and the page
// signature that tells which pages must be exported again.
#include "hzn/drawings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace hzn;
using namespace hzn::model;
namespace dw = hzn::drawings;

namespace {

Ptr<Drawing> drawing(const QString& id, const QString& number, const QString& rev, const QString& title = {}) {
    auto d = std::make_shared<Drawing>();
    d->id = id;
    d->number = number;
    d->revision = rev;
    d->title = title;
    return d;
}

}  // namespace

TEST(SafeName, TableOfCases) {
    const QString letters200(200, QLatin1Char('a'));
    struct Case {
        QString in;
        QString out;
    };
    // A name with nothing usable becomes "untitled"; runs of white space, forbidden and control
    // characters shrink to one space. Trimming comes before the cut to 120, so 119 letters, a
    // space and more letters keep the space at the end. The control-character literal is split
    // because a hex escape would swallow a following b or c.
    const std::vector<Case> cases = {
        {"", "untitled"},
        {"    ", "untitled"},
        {"\\/:*?\"<>|", "untitled"},
        {"one\ttwo\n\nthree:four", "one two three four"},
        {"  a \u00A0 b\u3000c  ", "a b c"},
        {"..", ".."},
        {"a\x01" "b\x1f" "c\x7f" "d", "a b c d"},          // control characters become spaces
        {QString("a") + QChar(0) + "b", "a b"},
        {"x\u000B\u000Cy", "x y"},
        {letters200, letters200.left(120)},
        {QString(119, 'a') + " bbbb", QString(119, 'a') + " "},
        {"Ünïcödé ✓", "Ünïcödé ✓"},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::safe_name(c.in), c.out) << c.in.toStdString();
    // Code points, not UTF-16 units, are counted.
    const QString astral = QString::fromUcs4(std::u32string(130, U'\U0001F600').data(), 130);
    // 130 code points take 260 UTF-16 units; cutting by units would keep just 60 of them.
    EXPECT_EQ(dw::safe_name(astral).toUcs4().size(), 120);
}

TEST(FileNames, PageAndNodeImages) {
    Study s;
    for (int i = 0; i < 3; ++i) s.nodes.push_back(std::make_shared<Node>());
    // Third in the list and without a number, so its label comes from its position: "Node 3".
    auto n3 = s.nodes[2];
    n3->id = "91c2";
    n3->name = "Feed drum";
    auto d = drawing("7f3a", "100-PID-001", "B");
    // Pages count from 0 in calls and from 1 in names.
    EXPECT_EQ(dw::page_file_name(*d, 1, 3), "100-PID-001 Rev B p2 node markup [7f3a p2].png");
    EXPECT_EQ(dw::node_file_name(s, *n3, *d, 1), "Node 3 Feed drum, 100-PID-001 Rev B p2 [7f3a p2 91c2].png");
    // A first page of a single-page drawing needs no page number in the readable part, but the tag
    // in brackets keeps it. Leaving out the page count acts the same here.
    EXPECT_EQ(dw::page_file_name(*d, 0, 1), "100-PID-001 Rev B node markup [7f3a p1].png");
    EXPECT_EQ(dw::page_file_name(*d, 0), "100-PID-001 Rev B node markup [7f3a p1].png");
    // Index 2 can't be the sole page, so its number is shown even though the count says 1.
    EXPECT_EQ(dw::page_file_name(*d, 2, 1), "100-PID-001 Rev B p3 node markup [7f3a p3].png");
    // Node images show the page in the readable part even for the first page.
    EXPECT_EQ(dw::node_file_name(s, *n3, *d, 0), "Node 3 Feed drum, 100-PID-001 Rev B p1 [7f3a p1 91c2].png");

    // The label is the number if there is one, else the title, else "Drawing".
    EXPECT_EQ(dw::page_file_name(*drawing("x", "", ""), 0), "Drawing node markup [x p1].png");
    EXPECT_EQ(dw::page_file_name(*drawing("x", "", "", "Feed area"), 0), "Feed area node markup [x p1].png");
    EXPECT_EQ(dw::page_file_name(*drawing("x", "A/B:C", ""), 0), "A B C node markup [x p1].png");

    n3->number = "N-3";
    // A copy with the same number and name reads the same to a person; the node id in the tag has
    // to keep one image from overwriting the other.
    auto twin = std::make_shared<Node>(*n3);
    twin->id = "other";
    s.nodes.push_back(twin);
    EXPECT_NE(dw::node_file_name(s, *n3, *d, 0), dw::node_file_name(s, *twin, *d, 0));
}

TEST(FileNames, OnlyTheReadablePartGivesWay) {
    // Readable part cut so that it and the tag hold 120 characters together.
    const QString tag = "7f3a p1";                                // tag part " [7f3a p1]": 10 characters
    const QString name = dw::_tagged(QString(200, 'x'), tag);
    // 120 - 10 = 110 characters are left for the readable part. The extension isn't counted.
    EXPECT_EQ(name, QString(110, 'x') + " [7f3a p1].png");
    // A cut right after a space leaves exactly one space before the bracket.
    EXPECT_EQ(dw::_tagged(QString(109, 'x') + " yyyy", tag), QString(109, 'x') + " [7f3a p1].png");
    // A tag part longer than the limit stands alone.
    const QString long_tag(130, 't');
    // safe_name cuts the tag to 120 characters; with its space and brackets it already exceeds the
    // limit, so no readable text is left.
    EXPECT_EQ(dw::_tagged("readable", long_tag), " [" + dw::safe_name(long_tag) + "].png");

    Study s;
    auto n = std::make_shared<Node>();
    n->id = "node-id";
    n->name = QString(150, 'n');
    s.nodes.push_back(n);
    const QString file = dw::node_file_name(s, *n, *drawing("dwg", "100-PID-001", "B"), 0);
    // The ids that make the name unique survive in full, however long the node's name is.
    EXPECT_TRUE(file.endsWith(" [dwg p1 node-id].png"));
    EXPECT_EQ(file.size(), 120 + 4);
    EXPECT_TRUE(file.startsWith("Node 1 nnnn"));
}

namespace {

// Fixed records whose digests were computed once with Python's
// json.dumps(record, sort_keys=True, ensure_ascii=False) and hashlib.sha256.
struct SignatureStudy {
    Study s;
    Ptr<Drawing> d = drawing("7f3a", "100-PID-001", "B", "Feed");
    SignatureStudy() {
        s.drawings.push_back(d);
        auto n1 = std::make_shared<Node>();
        n1->id = "91c2";
        n1->name = "Feed drum";
        auto n2 = std::make_shared<Node>();
        n2->id = "a0";
        n2->number = "N-2";
        n2->name = "Reactor ü";
        // The name above has a non-ASCII letter, which the record holds as it is and not as an
        // escape, since ensure_ascii is off.
        n2->color = "#123456";
        s.nodes = {n1, n2};
        auto s1 = std::make_shared<MarkShape>();
        s1->id = "s1";
        s1->kind = "polyline";
        // Whole numbers and a very small width test the number format: Python writes 1.0, 0.0 and
        // 1e-05, and another spelling of the same value would give another digest.
        s1->points = {{0.1, 0.2}, {1.0, 0.0}};
        s1->width = 1e-05;
        auto s2 = std::make_shared<MarkShape>();
        s2->id = "s2";
        s2->kind = "tag";
        s2->points = {{0.5, 0.5}};
        s2->width = 0.008;
        // Quotes and a line break have to be escaped just as Python's json does it.
        s2->text = "Tag \"x\"\n";
        // The markups are added in the reverse of the node order, so the order of creation and the
        // order of the nodes differ.
        dw::markup(s, "a0", "7f3a", 1, true)->shapes.push_back(s1);
        dw::markup(s, "91c2", "7f3a", 1, true)->shapes.push_back(s2);
        auto loose = std::make_shared<MarkShape>();
        loose->id = "u";
        loose->points = {{0.3, 0.3}};
        dw::markup(s, dw::UNASSIGNED, "7f3a", 1, true)->shapes.push_back(loose);
    }
};

}  // namespace

TEST(PageSignature, PinnedDigests) {
    SignatureStudy f;
    // Any change to the record's fields, key order or text format changes these digests, and with
    // them the answer to which pages must be exported again.
    EXPECT_EQ(dw::page_signature(f.s, *f.d, 1, 3, ""), "1bc2b3088f0aedc1166e6db44dcf4ef4f853d126d3888f9e5989fb857513eb33");
    // Differs from the digest for an empty path, though neither leads to a file.
    EXPECT_EQ(dw::page_signature(f.s, *f.d, 1, 3, "/nonexistent/x.pdf"),
              "0a3dd222b3eeaff46de2f3a2cd39a88253563dbeff8552087a038d69bc31213c");
    Study empty;
    EXPECT_EQ(dw::page_signature(empty, *drawing("d", "", ""), 0, 1, ""),
              "a90b96f6aa26cf5d6285eb34cdff836943ce41e01434720e6641c31fd0cb8421");
}

TEST(PageSignature, ChangesWithEverythingThePageShowsAndNothingElse) {
    SignatureStudy f;
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/dwg.pdf";
    {
        // The inner block closes the file before its first signature is taken, so a late write
        // can't alter the file in between.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4\n");
    }
    const QString base = dw::page_signature(f.s, *f.d, 1, 3, file);
    EXPECT_EQ(dw::page_signature(f.s, *f.d, 1, 3, file), base);
    // A SHA-256 digest as hexadecimal text: 256 bits at 4 per digit.
    EXPECT_EQ(base.size(), 64);

    // Every edit is made on a newly built study, so edits don't add up and a difference comes from
    // that one edit.
    auto changed = [&](auto&& edit) {
        SignatureStudy g;
        edit(g);
        return dw::page_signature(g.s, *g.d, 1, 3, file) != base;
    };
    EXPECT_TRUE(changed([](SignatureStudy& g) { g.s.nodes[0]->name = "Renamed"; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) { g.s.nodes[0]->color = "#000000"; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) { g.d->revision = "C"; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) { g.d->title = "T"; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) { g.d->number = "N"; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) { dw::find_shape(g.s, "s1").second->points[0].first = 0.11; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) { dw::find_shape(g.s, "s2").second->text = "other"; }));
    EXPECT_TRUE(changed([](SignatureStudy& g) {
        // Even a shape with nothing set changes the signature, once it belongs to a node.
        dw::markup(g.s, "a0", "7f3a", 1)->shapes.push_back(std::make_shared<MarkShape>());
    }));
    // Unassigned marks are not exported: they leave the signature alone.
    EXPECT_FALSE(changed([](SignatureStudy& g) {
        // Both moves a mark and adds one, so neither kind of change to unassigned marks may count.
        auto m = dw::markup(g.s, dw::UNASSIGNED, "7f3a", 1);
        m->shapes[0]->points[0] = {0.9, 0.9};
        m->shapes.push_back(std::make_shared<MarkShape>());
    }));
    // The page count belongs to the signature, as it decides how the page is named.
    EXPECT_NE(dw::page_signature(f.s, *f.d, 1, 4, file), base);
    // The same file under another spelling: the path counts as text and isn't resolved first.
    EXPECT_NE(dw::page_signature(f.s, *f.d, 1, 3, tmp.path() + "/./dwg.pdf"), base);

    // A new modification time of the file.
    const struct timespec times[2] = {{UTIME_OMIT, 0}, {1500000000, 1}};
    // Leaves the access time alone and sets the modification time. It has to come last, since the
    // base signature can't be matched once the file's time has changed.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    EXPECT_NE(dw::page_signature(f.s, *f.d, 1, 3, file), base);
}
