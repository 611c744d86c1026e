// The node numbers and colours the node tables of both exports read through
// one walk of the node list give what study::node_number and
// drawings::node_color give node by node.
#include "core/errors.h"
#include "hzn/drawings.h"
#include "hzn/exports.h"
#include "hzn/study.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;

namespace {

Ptr<Node> node(Study& s, const QString& number = QString(), const QString& color = QString()) {
    auto n = std::make_shared<Node>();
    n->name = QStringLiteral("Node %1").arg(s.nodes.size() + 1);
    n->number = number;
    n->color = color;
    s.nodes.push_back(n);
    return n;
}

}  // namespace

// Nodes numbered and coloured by their place, their own number and colour, a
// copy under the same id (its colour is the original's, as the first equal
// record in the list gives it; its number its own place), the same record
// listed twice (its first place counts) and a record outside the list.
TEST(ExportNodeLabels, EqualTheNodeByNodeLookUps) {
    Study s;
    auto a = node(s);
    auto b = node(s, "P7", "#123456");
    auto c = node(s);
    auto copy = c->clone();
    s.nodes.push_back(copy);
    s.nodes.push_back(a);
    s.nodes.push_back(nullptr);
    auto d = node(s, " ", QString());
    auto outside = a->clone();   // not in the list: matched by its fields

    const exports::NodeLabels labels(s);
    const QStringList& P = drawings::PALETTE;
    const struct {
        const char* what;
        const Node* n;
        const char* number;
        QString color;
    } cases[] = {
        {"by place", a.get(), "1", P[0]},
        {"its own", b.get(), "P7", "#123456"},
        {"third", c.get(), "3", P[2]},
        {"copy under the same id", copy.get(), "4", P[2]},
        {"blank number kept", d.get(), " ", P[6]},
        {"outside the list", outside.get(), "1", P[0]},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(labels.number(*k.n), QString::fromUtf8(k.number)) << k.what;
        EXPECT_EQ(labels.color(*k.n), k.color) << k.what;
        EXPECT_EQ(labels.number(*k.n), study::node_number(s, *k.n)) << k.what;
        EXPECT_EQ(labels.color(*k.n), drawings::node_color(s, *k.n)) << k.what;
    }
    // A record neither in the list nor equal to one is refused, as node_number refuses it.
    Node stranger;
    EXPECT_THROW(labels.number(stranger), InvalidValue);
    EXPECT_EQ(labels.color(stranger), drawings::node_color(s, stranger));
}
