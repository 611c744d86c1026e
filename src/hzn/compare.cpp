#include "hzn/compare.h"

#include "core/json_text.h"
#include "core/numbers.h"
#include "core/waiting.h"
#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"
#include "hzn/risk.h"
#include "hzn/study.h"

#include <QHash>
#include <QRegularExpression>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace hzn::compare {

namespace {

using model::Study;

// Longest value text shown on one side of "old -> new", in code points.
constexpr int VALUE_LIMIT = 60;
// Text kept before the first difference when a long value is cut so that the
// difference shows.
constexpr int LEAD = 20;
// Longest text naming a nested record after its place ("Extension request 2 (…)").
constexpr int NAME_LIMIT = 40;

const QString ELLIPSIS = QString(QChar(0x2026));
const QString ARROW = QStringLiteral(" -> ");
const QString EMPTY = QStringLiteral("(empty)");
const QString NONE = QStringLiteral("(none)");
const QString SEP = QStringLiteral(": ");

QString from_ucs4(const QList<uint>& u, qsizetype from, qsizetype n) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(u.constData()) + from, n);
}

QString cut(QString s, int limit = VALUE_LIMIT) {
    s = s.simplified();
    if (s.size() <= limit) return s;   // UTF-16 units never fewer than code points
    const auto ucs = s.toUcs4();
    if (ucs.size() <= limit) return s;
    return from_ucs4(ucs, 0, limit - 1) + ELLIPSIS;
}

// Both sides of a change cut to VALUE_LIMIT code points each.  Where the two
// share a long beginning, both start a little before their first difference
// (with a leading "…"), so the cut texts never read the same.
std::pair<QString, QString> cut_pair(const QString& a_, const QString& b_) {
    const QString a = a_.simplified(), b = b_.simplified();
    const auto ua = a.toUcs4(), ub = b.toUcs4();
    if (ua.size() <= VALUE_LIMIT && ub.size() <= VALUE_LIMIT) return {a, b};
    qsizetype same = 0;
    while (same < ua.size() && same < ub.size() && ua[same] == ub[same]) ++same;
    qsizetype start = 0;
    if (same > VALUE_LIMIT - LEAD) {
        start = same - LEAD;
        // Start at a word where one begins close by.
        for (qsizetype k = start; k > start - 10 && k > 0; --k)
            if (ua[k - 1] == ' ') {
                start = k;
                break;
            }
    }
    auto piece = [&](const QList<uint>& u) {
        if (u.size() <= VALUE_LIMIT && start == 0) return from_ucs4(u, 0, u.size());
        const qsizetype room = VALUE_LIMIT - (start ? 1 : 0) - 1;
        const qsizetype n = std::min(room, u.size() - start);
        QString out = start ? ELLIPSIS : QString();
        out += from_ucs4(u, start, n);
        if (start + n < u.size()) out += ELLIPSIS;
        return out;
    };
    return {piece(ua), piece(ub)};
}

bool blank(const json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_array() || v.is_object()) && v.empty());
}

bool ends_with(const std::string& k, const char* tail) {
    const size_t n = std::strlen(tail);
    return k.size() > n && k.compare(k.size() - n, n, tail) == 0;
}

bool id_key(const std::string& k) { return k == "id" || ends_with(k, "_id") || ends_with(k, "_ids"); }

// A frequency or a probability: written as the LOPA sheet writes them.
bool lopa_number(const std::string& k) { return ends_with(k, "_per_yr") || k == "pfd" || k == "value"; }

// A time stamp the pages show to the minute (a history entry's time, when
// evidence was added, when a new due date was asked for).
bool stamp(const std::string& k, const json& v) {
    if (!(k == "at" || k == "added_on" || k == "requested_on") || !v.is_string()) return false;
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}"));
    return shape.match(QString::fromStdString(v.get_ref<const std::string&>())).hasMatch();
}

// A key no label names, read as words: "lopa_link_problem" -> "Lopa link problem".
QString humanise(const std::string& key) {
    QString s = QString::fromStdString(key).replace(QLatin1Char('_'), QLatin1Char(' ')).simplified();
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

// Keys made unique: records without a key of their own (or repeating one)
// pair by their position among the records with the same key.
void number_keys(QStringList& keys) {
    QHash<QString, int> seen;
    seen.reserve(keys.size());
    for (QString& k : keys) {
        const int n = seen[k]++;
        if (n) k += QStringLiteral("\x1f") + QString::number(n);
    }
}

// The order of a comparison of two keyed lists: pairs (old index, new index),
// -1 for the side a record is missing from.  The new list in its order; a
// record only in the old list follows the record it followed there (the
// nearest one before it that is still present), so a removed record is
// listed where it was.
std::vector<std::pair<int, int>> merge_order(QStringList old_keys, QStringList now_keys) {
    number_keys(old_keys);
    number_keys(now_keys);
    QHash<QString, int> in_old, in_now;
    in_old.reserve(old_keys.size());
    in_now.reserve(now_keys.size());
    for (int i = 0; i < old_keys.size(); ++i) in_old.insert(old_keys[i], i);
    for (int i = 0; i < now_keys.size(); ++i) in_now.insert(now_keys[i], i);
    QHash<int, std::vector<int>> after;   // old index of the anchor (-1: the start) -> removed old indexes
    int anchor = -1;
    for (int i = 0; i < old_keys.size(); ++i) {
        if (in_now.contains(old_keys[i])) anchor = i;
        else after[anchor].push_back(i);
    }
    std::vector<std::pair<int, int>> out;
    out.reserve(size_t(now_keys.size()));
    auto removed_after = [&](int a) {
        const auto it = after.constFind(a);
        if (it != after.constEnd())
            for (int j : *it) out.emplace_back(j, -1);
    };
    removed_after(-1);
    for (int i = 0; i < now_keys.size(); ++i) {
        const int o = in_old.value(now_keys[i], -1);
        out.emplace_back(o, i);
        if (o >= 0) removed_after(o);
    }
    return out;
}

// ---------------------------------------------------------------- the pages' words

// Fields of the worksheet and the LOPA sheet named as the study's column
// layouts name their columns: record type and field -> column key.
const QHash<QString, QString>& sheet_columns() {
    static const QHash<QString, QString> table = {
        {"Item.guideword", "guideword"},
        {"Item.parameter", "parameter"},
        {"Item.text", "item"},
        {"Cause.text", "cause"},
        {"Cause.cause_type", "cause_type"},
        {"Consequence.text", "consequence"},
        {"Consequence.category", "category"},
        {"Consequence.severity", "severity"},
        {"Consequence.likelihood", "likelihood"},
        {"Consequence.severity_m", "severity_m"},
        {"Consequence.likelihood_m", "likelihood_m"},
        {"Consequence.recommendation_ids", "recommendations"},
        {"Consequence.lopa_id", "lopa"},
        {"Consequence.comments", "comments"},
        {"Consequence.loss_of_containment", "loss_of_containment"},
        {"Consequence.equipment_tag", "equipment_tag"},
        {"Consequence.fluid", "fluid"},
        {"LopaScenario.group", "group"},
        {"LopaScenario.description", "description"},
        {"LopaScenario.category", "category"},
        {"LopaScenario.severity", "severity"},
        {"LopaScenario.initiating_event", "initiating_event"},
        {"LopaScenario.ief_per_yr", "ief"},
        {"LopaScenario.ief_basis", "ief_basis"},
        {"LopaScenario.target_per_yr", "tmel"},
        {"LopaScenario.non_ipl_safeguards", "non_ipl"},
        {"LopaScenario.comments", "comments"},
    };
    return table;
}

// The other fields by the labels of the forms and tables that edit them
// (record type and field -> label).
const QHash<QString, QString>& field_labels() {
    static const QHash<QString, QString> table = {
        // Study information (the Overview's form)
        {"StudyInfo.title", "Study title"},
        {"StudyInfo.study_type", "Study type"},
        {"StudyInfo.client", "Client"},
        {"StudyInfo.unit", "Unit / area"},
        {"StudyInfo.document_number", "Document number"},
        {"StudyInfo.facility", "Facility"},
        {"StudyInfo.site", "Site / location"},
        {"StudyInfo.project_number", "Project number"},
        {"StudyInfo.study_phase", "Project phase"},
        {"StudyInfo.scope", "Scope"},
        {"StudyInfo.objectives", "Objectives"},
        {"StudyInfo.boundaries", "Study boundaries"},
        {"StudyInfo.exclusions", "Exclusions"},
        {"StudyInfo.methodology_notes", "Methodology notes"},
        {"StudyInfo.previous_study", "Previous study reference"},
        {"Item.custom", "Custom columns"},
        {"Item.formats", "Cell formats"},
        {"Cause.custom", "Custom columns"},
        {"Cause.formats", "Cell formats"},
        {"Consequence.custom", "Custom columns"},
        {"Consequence.formats", "Cell formats"},
        {"LopaScenario.custom", "Custom columns"},
        {"LopaScenario.formats", "Cell formats"},
        // Nodes
        {"Node.number", "Node number"},
        {"Node.name", "Node name"},
        {"Node.description", "Description"},
        {"Node.boundary", "Boundary (from / to)"},
        {"Node.operating_conditions", "Operating conditions"},
        {"Node.equipment_tags", "Equipment / tags"},
        {"Node.comments", "Comments"},
        {"Node.design_intent", "Design intent"},
        {"Node.status", "Status"},
        {"Node.color", "Colour"},
        {"Node.drawing_ids", "Drawings"},
        // Worksheet records beyond their columns
        {"Item.method", "Method"},
        {"Item.guideword", "Guide word / category"},
        {"Item.parameter", "Parameter"},
        {"Item.text", "Deviation / question / hazard"},
        {"Item.comments", "Comments"},
        {"Item.no_credible_cause", "Reviewed: no credible cause identified"},
        {"Item.session_id", "Session"},
        {"Cause.text", "Cause"},
        {"Cause.cause_type", "Cause type"},
        {"Cause.comments", "Comments"},
        {"Cause.session_id", "Session"},
        {"Consequence.text", "Consequence"},
        {"Consequence.lopa_link_problem", "LOPA link problem"},
        {"Consequence.qra_scenario_ref", "QRA scenario"},
        {"Consequence.session_id", "Session"},
        {"Safeguard.text", "Safeguard"},
        {"Safeguard.tag", "Tag"},
        {"Safeguard.type", "Type"},
        {"Safeguard.claimed_ipl", "Claimed as IPL"},
        {"Safeguard.pfd", "PFD"},
        // Actions (the register and the action's dialog)
        {"Recommendation.ref", "Rec. No."},
        {"Recommendation.text", "Recommendation"},
        {"Recommendation.rationale", "Rationale"},
        {"Recommendation.priority", "Priority"},
        {"Recommendation.status", "Status"},
        {"Recommendation.stage", "Stage"},
        {"Recommendation.responsible", "Owner"},
        {"Recommendation.owner_email", "Owner e-mail"},
        {"Recommendation.approver_email", "Approver e-mail"},
        {"Recommendation.due_date", "Due date"},
        {"Recommendation.revised_due_date", "Revised due date"},
        {"Recommendation.moc_ref", "MOC reference"},
        {"Recommendation.issued_on", "Issued on"},
        {"Recommendation.closed_date", "Closed on"},
        {"Recommendation.response", "Response from the owner"},
        {"Recommendation.closeout_evidence", "Close-out notes"},
        {"Recommendation.session_id", "Session"},
        {"Recommendation.verification", "Verification"},
        {"Recommendation.verified_by", "Verified by"},
        {"Recommendation.verified_on", "Verification date"},
        {"Recommendation.verification_note", "Verification note"},
        {"EvidenceItem.name", "Name"},
        {"EvidenceItem.link", "Link"},
        {"EvidenceItem.added_by", "Added by"},
        {"EvidenceItem.added_on", "Added on"},
        {"ExtensionRequest.requested_date", "Requested date"},
        {"ExtensionRequest.reason", "Reason"},
        {"ExtensionRequest.requested_by", "By"},
        {"ExtensionRequest.requested_on", "Asked on"},
        {"ExtensionRequest.status", "Decision"},
        {"ExtensionRequest.decided_by", "Decided by"},
        {"ExtensionRequest.comment", "Comment"},
        {"LogEntry.at", "When"},
        {"LogEntry.by", "Who"},
        {"LogEntry.event", "What"},
        {"LogEntry.detail", "Detail"},
        {"LogEntry.source", "From"},
        // LOPA scenarios beyond their columns
        {"LopaScenario.ref", "Ref"},
        {"LopaScenario.consequence_id", "Worksheet row"},
        {"LopaScenario.cause_id", "Cause"},
        {"LopaScenario.lopa_link_problem", "LOPA link problem"},
        {"LopaScenario.consequence_text", "Consequence"},
        {"LopaScenario.recommendation_ids", "Recommendations"},
        {"Probability.text", "Description"},
        {"Probability.value", "Value"},
        {"Probability.slot", "Column"},
        {"Probability.basis", "Basis"},
        {"IPL.text", "IPL"},
        {"IPL.type", "Type"},
        {"IPL.tag", "Tag"},
        {"IPL.pfd", "PFD"},
        {"IPL.safeguard_id", "Safeguard"},
        {"IPL.slot", "Column"},
        {"IPL.independent", "Independent"},
        {"IPL.specific", "Specific"},
        {"IPL.auditable", "Auditable"},
        {"IPL.basis", "Basis"},
        {"IPL.qualified_by", "Qualified by"},
        {"IPL.qualified_on", "Qualified on"},
        {"IPL.qualification_log", "Qualification log"},
        // Registers
        {"Assumption.ref", "Ref"},
        {"Assumption.text", "Assumption"},
        {"Assumption.basis", "Basis"},
        {"Assumption.owner", "Owner"},
        {"Assumption.date", "Date"},
        {"Assumption.status", "Status"},
        {"ParkingLotItem.ref", "Ref"},
        {"ParkingLotItem.text", "Question / item"},
        {"ParkingLotItem.target_id", "Parked record"},
        {"ParkingLotItem.column", "Column"},
        {"ParkingLotItem.location", "Parked on"},
        {"ParkingLotItem.snapshot", "Cell said"},
        {"ParkingLotItem.node_id", "Node"},
        {"ParkingLotItem.raised_by", "Raised by"},
        {"ParkingLotItem.session_id", "Session"},
        {"ParkingLotItem.resolution", "Resolution"},
        {"ParkingLotItem.date", "Date"},
        {"ParkingLotItem.closed", "Closed"},
        {"SafeguardEntry.ref", "Ref"},
        {"SafeguardEntry.key", "Key"},
        {"SafeguardEntry.members", "Rows"},
        {"SafeguardEntry.text", "Safeguard"},
        {"SafeguardEntry.tag", "Tag"},
        {"SafeguardEntry.type", "Type"},
        {"SafeguardEntry.verification", "Verification"},
        {"SafeguardEntry.verified_by", "Verified by"},
        {"SafeguardEntry.verified_on", "Verification date"},
        {"SafeguardEntry.verification_note", "Verification note"},
        // The risk matrix
        {"RiskMatrix.name", "Name"},
        {"RiskMatrix.source", "Source"},
        {"RiskMatrix.is_example", "Example matrix"},
        {"RiskMatrix.method", "Method"},
        {"RiskMatrix.categories", "Categories"},
        {"RiskMatrix.cells", "Cell"},
        {"RiskMatrix.lopa_severity_threshold", "LOPA from severity"},
        {"SeverityLevel.rank", "Rank"},
        {"SeverityLevel.label", "Label"},
        {"SeverityLevel.score", "Score"},
        {"SeverityLevel.descriptions", "Description"},
        {"SeverityLevel.tmel_per_yr", "TMEL /yr"},
        {"LikelihoodLevel.rank", "Rank"},
        {"LikelihoodLevel.label", "Label"},
        {"LikelihoodLevel.score", "Score"},
        {"LikelihoodLevel.freq_min_per_yr", "Frequency from /yr"},
        {"LikelihoodLevel.freq_max_per_yr", "Frequency to /yr"},
        {"LikelihoodLevel.description", "Description"},
        {"RiskLevel.code", "Code"},
        {"RiskLevel.label", "Label"},
        {"RiskLevel.color", "Colour"},
        {"RiskLevel.min_score", "Score from"},
        {"RiskLevel.max_score", "Score to"},
        {"RiskLevel.requires_recommendation", "Needs a recommendation"},
        {"RiskLevel.action", "Action"},
        // Team, sessions, drawings and marks
        {"TeamMember.name", "Name"},
        {"TeamMember.role", "Role"},
        {"TeamMember.company", "Company"},
        {"TeamMember.discipline", "Discipline"},
        {"TeamMember.experience_years", "Experience (yr)"},
        {"TeamMember.email", "Email"},
        {"Session.number", "No."},
        {"Session.date", "Date"},
        {"Session.start", "Start"},
        {"Session.end", "End"},
        {"Session.location", "Location"},
        {"Session.notes", "Notes"},
        {"Session.attendee_ids", "Attendees"},
        {"Session.node_ids", "Nodes"},
        {"Drawing.number", "Number"},
        {"Drawing.title", "Title"},
        {"Drawing.revision", "Rev"},
        {"Drawing.kind", "Type"},
        {"Drawing.path", "File"},
        {"NodeMarkup.node_id", "Node"},
        {"NodeMarkup.drawing_id", "Drawing"},
        {"NodeMarkup.page", "Page"},
        {"MarkShape.kind", "Kind"},
        {"MarkShape.points", "Points"},
        {"MarkShape.width", "Width"},
        {"MarkShape.text", "Text"},
        // Workflow and approval (the Workflow… dialog)
        {"WorkflowSettings.exchange_folder", "Exchange folder"},
        {"WorkflowSettings.reminder_days", "Reminder days"},
        {"WorkflowSettings.site", "Site / facility"},
        {"WorkflowSettings.study_owner", "Study owner e-mail"},
        {"WorkflowSettings.default_approver", "Approver for extensions and closures"},
        {"WorkflowSettings.applied", "Applied messages"},
        {"ApprovalState.state", "Approval state"},
        {"ApprovalState.approver", "Approver e-mail"},
        {"ApprovalState.reviewers", "Reviewers"},
        {"ApprovalState.submitted_on", "Submitted on"},
        {"ApprovalState.approved_on", "Approved on"},
    };
    return table;
}

// A list of nested records: what one of them is called, their record type
// and the field that says which one it is.
struct Nested {
    QString noun;
    QString type;
    std::string title;
};

const QHash<QString, Nested>& nested_lists() {
    static const QHash<QString, Nested> table = {
        {"Consequence.safeguards", {"Safeguard", "Safeguard", "text"}},
        {"Recommendation.evidence", {"Evidence", "EvidenceItem", "name"}},
        {"Recommendation.extensions", {"Extension request", "ExtensionRequest", "requested_date"}},
        {"Recommendation.log", {"History entry", "LogEntry", "at"}},
        {"ApprovalState.log", {"History entry", "LogEntry", "at"}},
        {"LopaScenario.enabling", {"Enabling condition", "Probability", "text"}},
        {"LopaScenario.modifiers", {"Conditional modifier", "Probability", "text"}},
        {"LopaScenario.ipls", {"IPL", "IPL", "text"}},
        {"NodeMarkup.shapes", {"Mark", "MarkShape", "kind"}},
        {"RiskMatrix.severities", {"Severity level", "SeverityLevel", "label"}},
        {"RiskMatrix.likelihoods", {"Likelihood level", "LikelihoodLevel", "label"}},
        {"RiskMatrix.levels", {"Risk level", "RiskLevel", "label"}},
    };
    return table;
}

// ---------------------------------------------------------------- links and labels

// Names of the records an id field may point to (row numbers, references,
// member names), so a changed link reads as what it links.  Made once
// asked for: most comparisons show no link.
using Names = QHash<QString, QString>;

void add_names(Names& names, const Study& s) {
    for (size_t n = 0; n < s.nodes.size(); ++n) {
        const auto& node = s.nodes[n];
        if (!node) continue;
        const QString nn = node->number.isEmpty() ? QString::number(n + 1) : node->number;
        names.insert(node->id, QStringLiteral("Node ") + nn);
        for (size_t i = 0; i < node->items.size(); ++i) {
            const auto& item = node->items[i];
            if (!item) continue;
            const QString in = nn + QLatin1Char('.') + QString::number(i + 1);
            names.insert(item->id, in);
            for (size_t j = 0; j < item->causes.size(); ++j) {
                const auto& cause = item->causes[j];
                if (!cause) continue;
                const QString cn = in + QLatin1Char('.') + QString::number(j + 1);
                names.insert(cause->id, cn);
                for (size_t k = 0; k < cause->consequences.size(); ++k) {
                    const auto& q = cause->consequences[k];
                    if (!q) continue;
                    names.insert(q->id, cn + QLatin1Char('.') + study::_letter((long long)k));
                    for (const auto& g : q->safeguards)
                        if (g) names.insert(g->id, cut(g->text));
                }
            }
        }
    }
    for (const auto& r : s.recommendations)
        if (r) names.insert(r->id, r->ref);
    for (const auto& r : s.lopa)
        if (r) names.insert(r->id, r->ref);
    for (const auto& m : s.team)
        if (m) names.insert(m->id, m->name);
    for (const auto& r : s.sessions)
        if (r) names.insert(r->id, QStringLiteral("Session ") + QString::number(r->number));
    for (const auto& r : s.drawings)
        if (r) names.insert(r->id, r->number.isEmpty() ? r->title : r->number);
}

class Context {
public:
    Context(const Study& old, const Study& now) : old_(old), now_(now) {}

    // Links are named as the study names them now; a record gone since
    // keeps the name it had.
    const Names& names() {
        if (!names_) {
            names_.emplace();
            add_names(*names_, old_);
            add_names(*names_, now_);
        }
        return *names_;
    }

    // The worksheet's or the LOPA sheet's column labels of a method, as the
    // study names them now (its defaults where it keeps no layout).
    const QHash<QString, QString>& columns(const QString& method) {
        auto it = columns_.find(method);
        if (it != columns_.end()) return *it;
        QHash<QString, QString> labels;
        auto add = [&](const model::List<model::ColumnDef>& list) {
            for (const auto& c : list)
                if (c && !c->label.trimmed().isEmpty() && !labels.contains(c->key))
                    labels.insert(c->key, columns::full_label(*c, method));
        };
        const auto& layouts = now_.config->layouts;
        const auto stored = layouts.find(method);
        if (stored != layouts.end()) add(stored->second);
        add(columns::default_layout(method));
        return *columns_.insert(method, std::move(labels));
    }

    // A field by the label the pages show it under.
    QString label(const QString& type, const QString& method, const std::string& key) {
        const QString k = type + QLatin1Char('.') + QString::fromStdString(key);
        const auto col = sheet_columns().constFind(k);
        if (col != sheet_columns().constEnd() && !method.isEmpty()) {
            const auto& labels = columns(method);
            const auto it = labels.constFind(*col);
            if (it != labels.constEnd()) return *it;
        }
        const auto it = field_labels().constFind(k);
        return it != field_labels().constEnd() ? *it : humanise(key);
    }

    // An entry of a map field: a custom value by its column, a cell format
    // by the column it formats, any other by the field and the entry's key.
    QString entry_label(const QString& type, const QString& method, const std::string& field, const std::string& key) {
        if (type == QLatin1String("RiskMatrix") && field == "cells") return cell_name(key);
        if (field == "custom" || field == "formats") {
            const QString column = column_label(method, key);
            return field == "custom" ? column : QStringLiteral("Cell format (") + column + QLatin1Char(')');
        }
        return label(type, method, field) + QStringLiteral(" (") + QString::fromStdString(key) + QLatin1Char(')');
    }

private:
    // A cell of the risk matrix ("4,3") by the headings of its row and
    // column, as the matrix page shows them now (as they were, for a level
    // gone since): "Cell (Severity 4 Major, Likelihood 3 Possible)".
    QString cell_name(const std::string& key) {
        const QString k = QString::fromStdString(key);
        const QStringList ranks = k.split(QLatin1Char(','));
        bool s_ok = false, l_ok = false;
        const int s = ranks.size() == 2 ? ranks[0].trimmed().toInt(&s_ok) : 0;
        const int l = ranks.size() == 2 ? ranks[1].trimmed().toInt(&l_ok) : 0;
        if (!s_ok || !l_ok) return QStringLiteral("Cell (") + k + QLatin1Char(')');
        if (!headings_) {
            headings_.emplace();
            for (const Study* side : {&old_, &now_}) {
                if (!side->risk_matrix) continue;
                for (const auto& v : side->risk_matrix->severities)
                    if (v) headings_->first.insert(v->rank, risk::severity_heading(*v).simplified());
                for (const auto& v : side->risk_matrix->likelihoods)
                    if (v) headings_->second.insert(v->rank, risk::likelihood_heading(*v).simplified());
            }
        }
        return QStringLiteral("Cell (Severity ") + headings_->first.value(s, num::fmt_int(s)) +
               QStringLiteral(", Likelihood ") + headings_->second.value(l, num::fmt_int(l)) + QLatin1Char(')');
    }

    QString column_label(const QString& method, const std::string& key) {
        if (!method.isEmpty()) {
            const auto& labels = columns(method);
            const auto it = labels.constFind(QString::fromStdString(key));
            if (it != labels.constEnd()) return *it;
        }
        return humanise(key);
    }

    const Study& old_;
    const Study& now_;
    std::optional<Names> names_;
    QHash<QString, QHash<QString, QString>> columns_;
    // The matrix's headings by rank: severities, likelihoods.
    std::optional<std::pair<QHash<int, QString>, QHash<int, QString>>> headings_;
};

// ---------------------------------------------------------------- one record against another

// The entries of two maps paired by key: fn(key, old value or none, new
// value or none), in the new map's order, then those only in the old one.
// Two dumps of one record type hold their keys in one order and pair in
// step; others through an index of the old keys.
template <class Fn>
void each_entry(const json& a, const json& b, Fn&& fn) {
    bool aligned = a.size() == b.size();
    for (auto x = a.begin(), y = b.begin(); aligned && y != b.end(); ++x, ++y) aligned = x.key() == y.key();
    if (aligned) {
        for (auto x = a.begin(), y = b.begin(); y != b.end(); ++x, ++y) fn(y.key(), &x.value(), &y.value());
        return;
    }
    QHash<QByteArray, const json*> in_a;
    in_a.reserve(qsizetype(a.size()));
    for (auto x = a.begin(); x != a.end(); ++x)
        in_a.insert(QByteArray::fromStdString(x.key()), &x.value());
    for (auto y = b.begin(); y != b.end(); ++y) {
        const json* was = in_a.take(QByteArray::fromStdString(y.key()));
        fn(y.key(), was, &y.value());
    }
    for (auto x = a.begin(); x != a.end(); ++x)
        if (in_a.contains(QByteArray::fromStdString(x.key()))) fn(x.key(), &x.value(), nullptr);
}


class Differ {
public:
    Differ(const QString& what, const QString& ref, Context& cx, std::vector<Change>& out)
        : what_(what), ref_(ref), cx_(cx), out_(out) {}

    // The fields of two records of one type, in the order the record
    // declares them; only a field that differs is read out.
    template <class T>
    void records(const T& a, const T& b, const QString& type, const std::vector<const char*>& skip,
                 const QString& method) {
        // Records declare a few dozen fields at the most.
        std::array<const void*, 64> fields{};
        size_t n = 0;
        T::visit(a, [&](const char*, const auto& f) {
            if (n == fields.size()) throw std::logic_error("compare: a record with too many fields");
            fields[n++] = &f;
        });
        size_t i = 0;
        T::visit(b, [&](const char* name, const auto& f) {
            using F = std::decay_t<decltype(f)>;
            const F& was = *static_cast<const F*>(fields[i++]);
            for (const char* s : skip)
                if (std::strcmp(s, name) == 0) return;
            if (model::detail::Codec<F>::eq(was, f)) return;
            field(type, method, name, model::detail::Codec<F>::dump(was), model::detail::Codec<F>::dump(f),
                  QString());
        });
    }

private:
    QString what_, ref_;
    Context& cx_;
    std::vector<Change>& out_;

    static QString join(const QString& base, const QString& name) { return base.isEmpty() ? name : base + SEP + name; }
    static bool has_object(const json& a) {
        for (const auto& e : a)
            if (e.is_object()) return true;
        return false;
    }
    static bool all_ids(const json& a) {
        for (const auto& e : a) {
            if (!e.is_object()) return false;
            const auto it = e.find("id");
            if (it == e.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
        }
        return true;
    }

    // One field of a record of `type`, under the names in `base`.
    void field(const QString& type, const QString& method, const std::string& key, const json& a, const json& b,
               const QString& base) {
        if (a == b) return;
        const QString k = type + QLatin1Char('.') + QString::fromStdString(key);
        const auto nested = nested_lists().constFind(k);
        const bool lists = a.is_array() && b.is_array() && (has_object(a) || has_object(b));
        if (lists || (nested != nested_lists().constEnd() && (a.is_array() || a.is_null()) &&
                      (b.is_array() || b.is_null()))) {
            const Nested n = nested != nested_lists().constEnd()
                                 ? *nested
                                 : Nested{cx_.label(type, method, key), QString(), std::string()};
            elements(n, method, a.is_array() ? a : json::array(), b.is_array() ? b : json::array(), base);
            return;
        }
        if (a.is_object() && b.is_object()) {
            each_entry(a, b, [&](const std::string& k, const json* was, const json* now) {
                const QString at = join(base, cx_.entry_label(type, method, key, k));
                if (!was) leaf(json(), *now, at, k, true, false);
                else if (!now) leaf(*was, json(), at, k, false, true);
                else inner(*was, *now, at, k);
            });
            return;
        }
        leaf(a, b, join(base, cx_.label(type, method, key)), key, false, false);
    }

    // Values inside a map entry (a cell format's settings): keys read as words.
    void inner(const json& a, const json& b, const QString& at, const std::string& key) {
        if (a == b) return;
        if (a.is_object() && b.is_object()) {
            each_entry(a, b, [&](const std::string& k, const json* was, const json* now) {
                const QString sub = join(at, humanise(k));
                if (!was) leaf(json(), *now, sub, k, true, false);
                else if (!now) leaf(*was, json(), sub, k, false, true);
                else inner(*was, *now, sub, k);
            });
            return;
        }
        leaf(a, b, at, key, false, false);
    }

    // A nested record named by what it is, its place (in the list as it is
    // now; a removed one by its place before, marked so) and what it says.
    // A kept record whose title was cleared goes by the title it had.
    QString element_name(const Nested& n, const json& e, int place, bool removed, const json& was = json()) const {
        QStringList about;
        for (const json* side : {&e, &was}) {
            if (n.title.empty() || !side->is_object()) continue;
            const auto it = side->find(n.title);
            if (it != side->end() && !blank(*it)) {
                about << cut(shown(*it, n.title, false), NAME_LIMIT);
                break;
            }
        }
        if (removed) about << QStringLiteral("removed");
        QString name = n.noun + QLatin1Char(' ') + QString::number(place + 1);
        if (!about.isEmpty()) name += QStringLiteral(" (") + about.join(QStringLiteral(", ")) + QLatin1Char(')');
        return name;
    }

    void elements(const Nested& n, const QString& method, const json& a, const json& b, const QString& base) {
        const bool by_id = all_ids(a) && all_ids(b);
        auto keys = [by_id](const json& list) {
            QStringList out;
            for (size_t i = 0; i < list.size(); ++i)
                out << (by_id ? QString::fromStdString(list[i].at("id").get<std::string>()) : QString::number(i));
            return out;
        };
        for (const auto& [o, m] : merge_order(keys(a), keys(b))) {
            if (o >= 0 && m >= 0) {
                const json& x = a[size_t(o)];
                const json& y = b[size_t(m)];
                if (x == y) continue;
                const QString at = join(base, element_name(n, y, m, false, x));
                if (x.is_object() && y.is_object() && !n.type.isEmpty()) {
                    each_entry(x, y, [&](const std::string& k, const json* was, const json* now) {
                        if (was && now) field(n.type, method, k, *was, *now, at);
                        else leaf(was ? *was : json(), now ? *now : json(), join(at, cx_.label(n.type, method, k)), k,
                                  !was, !now);
                    });
                } else {
                    leaf(x, y, at, std::string(), false, false);
                }
            } else if (m >= 0) {
                whole(QStringLiteral("Added"), b[size_t(m)], join(base, element_name(n, b[size_t(m)], m, false)));
            } else {
                whole(QStringLiteral("Removed"), a[size_t(o)], join(base, element_name(n, a[size_t(o)], o, true)));
            }
        }
    }

    QString linked(const json& v) const {
        if (v.is_string()) {
            const QString id = QString::fromStdString(v.get_ref<const std::string&>());
            return cx_.names().value(id, id);
        }
        QStringList parts;
        for (const auto& e : v) parts << linked(e);
        return parts.join(QStringLiteral(", "));
    }

    // A number as the pages show it: a frequency or a probability as the
    // LOPA sheet writes it, a whole number without decimals, any other in
    // its shortest form.
    static QString number(const json& v, const std::string& key) {
        if (!v.is_number_float()) return jsonio::value_text(v);
        const double d = v.get<double>();
        if (lopa_number(key)) return lopa_ledger::fnum(d);
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return num::fmt_int((long long)d);
        return num::repr(d);
    }

    // A value as the reader sees it: a record as its non-empty values (ids
    // and unset flags left out) joined by " · ", links as what they link,
    // numbers as the pages show them, other values as every table shows them.
    QString shown(const json& v, const std::string& key, bool missing) const {
        if (missing) return NONE;
        if (blank(v)) return EMPTY;
        if (id_key(key) && (v.is_string() || v.is_array())) {
            bool texts = true;
            for (const auto& e : v.is_array() ? v : json::array({v})) texts = texts && e.is_string();
            if (texts) return linked(v);
        }
        if (v.is_object()) {
            QStringList parts;
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!blank(it.value()) && it.value() != json(false) && !id_key(it.key()))
                    parts << shown(it.value(), it.key(), false);
            return parts.isEmpty() ? EMPTY : parts.join(QStringLiteral(" \u00b7 "));
        }
        if (v.is_array() && !has_object(v)) {
            QStringList parts;
            for (const auto& e : v) parts << (e.is_array() ? jsonio::value_text(e) : number(e, key));
            return parts.join(QStringLiteral(", "));
        }
        if (v.is_number()) return number(v, key);
        if (stamp(key, v)) return model::to_minute(QString::fromStdString(v.get_ref<const std::string&>()));
        return jsonio::value_text(v);
    }

    void leaf(const json& a, const json& b, const QString& at, const std::string& key, bool added, bool removed) {
        QString was = shown(a, key, added), now = shown(b, key, removed);
        // Two times within one minute read as stored, so that the change shows.
        if (was == now && (stamp(key, a) || stamp(key, b))) {
            was = jsonio::value_text(a);
            now = jsonio::value_text(b);
        }
        const auto [oa, nb] = cut_pair(was, now);
        out_.push_back({QStringLiteral("Changed"), ref_, what_ + SEP + at + SEP + oa + ARROW + nb});
    }

    // A nested record added or removed, with what it holds.
    void whole(const QString& change, const json& e, const QString& at) {
        out_.push_back({change, ref_, what_ + SEP + at + SEP + cut(shown(e, std::string(), false))});
    }
};

// ---------------------------------------------------------------- the records of a study

// What a kind of record is called, its record type, how it reads when it
// is added or removed, and the fields compared as records of their own.
struct Kind {
    QString what;
    QString type;
    QString (*title)(const void*);
    void (*diff)(Differ&, const Kind&, const void*, const void*, const QString&);
    std::vector<const char*> skip;
};

template <class T>
void diff_of(Differ& d, const Kind& k, const void* a, const void* b, const QString& method) {
    d.records(*static_cast<const T*>(a), *static_cast<const T*>(b), k.type, k.skip, method);
}

template <class T, QString (*F)(const T&)>
QString title_of(const void* r) {
    return F(*static_cast<const T*>(r));
}

// One record as compared: how it is paired (its kind and key), how it is
// named, and the method whose columns name its fields.  A worksheet
// record's ref is written only when a change names it (most records have
// none): `sheet` holds its place, node to row (-1 below its level), and
// `ref` stays empty.
struct Entry {
    QString key;
    QString ref;
    const Kind* kind;
    const void* record;
    QString method;
    std::array<int, 4> sheet{-1, -1, -1, -1};
};

using namespace model;

QString node_title(const Node& r) { return r.name; }
QString item_title(const Item& r) { return r.text.isEmpty() ? r.guideword + " " + r.parameter : r.text; }
QString cause_title(const Cause& r) { return r.text; }
QString row_title(const Consequence& r) { return r.text; }
QString rec_title(const Recommendation& r) { return r.text; }
QString lopa_title(const LopaScenario& r) { return r.description.isEmpty() ? r.group : r.description; }
QString asm_title(const Assumption& r) { return r.text; }
QString pl_title(const ParkingLotItem& r) { return r.text; }
QString sg_title(const SafeguardEntry& r) { return r.text; }
QString member_title(const TeamMember& r) { return r.role.isEmpty() ? r.name : r.name + ", " + r.role; }
QString session_title(const Session& r) { return r.date; }
QString drawing_title(const Drawing& r) { return r.title.isEmpty() ? r.number : r.title; }
QString markup_title(const NodeMarkup& r) { return QString::number(r.shapes.size()) + " marks"; }
template <class T> QString no_title(const T&) { return QString(); }

const Kind NODE{"Node", "Node", &title_of<Node, node_title>, &diff_of<Node>, {"items"}};
const Kind ITEM{"Deviation", "Item", &title_of<Item, item_title>, &diff_of<Item>, {"causes"}};
const Kind CAUSE{"Cause", "Cause", &title_of<Cause, cause_title>, &diff_of<Cause>, {"consequences"}};
const Kind ROW{"Worksheet row", "Consequence", &title_of<Consequence, row_title>, &diff_of<Consequence>, {}};
const Kind REC{"Recommendation", "Recommendation", &title_of<Recommendation, rec_title>, &diff_of<Recommendation>, {}};
const Kind LOPA{"LOPA scenario", "LopaScenario", &title_of<LopaScenario, lopa_title>, &diff_of<LopaScenario>, {}};
const Kind ASM{"Assumption", "Assumption", &title_of<Assumption, asm_title>, &diff_of<Assumption>, {}};
const Kind PL{"Parking lot", "ParkingLotItem", &title_of<ParkingLotItem, pl_title>, &diff_of<ParkingLotItem>, {}};
const Kind SG{"Safeguard", "SafeguardEntry", &title_of<SafeguardEntry, sg_title>, &diff_of<SafeguardEntry>, {}};
const Kind MEMBER{"Team member", "TeamMember", &title_of<TeamMember, member_title>, &diff_of<TeamMember>, {}};
const Kind SESSION{"Session", "Session", &title_of<Session, session_title>, &diff_of<Session>, {}};
const Kind DRAWING{"Drawing", "Drawing", &title_of<Drawing, drawing_title>, &diff_of<Drawing>, {}};
const Kind MARKUP{"Markup", "NodeMarkup", &title_of<NodeMarkup, markup_title>, &diff_of<NodeMarkup>, {}};
const Kind INFO{"Study information", "StudyInfo", &title_of<StudyInfo, no_title<StudyInfo>>, &diff_of<StudyInfo>, {}};
const Kind MATRIX{"Risk matrix", "RiskMatrix", &title_of<RiskMatrix, no_title<RiskMatrix>>, &diff_of<RiskMatrix>, {}};
const Kind WORKFLOW{"Workflow settings", "WorkflowSettings", &title_of<WorkflowSettings, no_title<WorkflowSettings>>,
                    &diff_of<WorkflowSettings>, {}};
const Kind APPROVAL{"Study approval", "ApprovalState", &title_of<ApprovalState, no_title<ApprovalState>>,
                    &diff_of<ApprovalState>, {}};

QString ref_key(const QString& ref) { return ref.trimmed().toUpper(); }

// Records of different kinds never pair, whatever their keys.
QString keyed(const Kind& k, const QString& key) { return k.what + QChar(0x1e) + key; }

void add_sheet(std::vector<Entry>& out, const Study& s) {
    for (size_t n = 0; n < s.nodes.size(); ++n) {
        const auto& node = s.nodes[n];
        if (!node) continue;
        const int nn = int(n);
        out.push_back({node->id, QString(), &NODE, node.get(), QString(), {nn, -1, -1, -1}});
        for (size_t i = 0; i < node->items.size(); ++i) {
            const auto& item = node->items[i];
            if (!item) continue;
            out.push_back({item->id, QString(), &ITEM, item.get(), item->method, {nn, int(i), -1, -1}});
            for (size_t j = 0; j < item->causes.size(); ++j) {
                const auto& cause = item->causes[j];
                if (!cause) continue;
                out.push_back({cause->id, QString(), &CAUSE, cause.get(), item->method, {nn, int(i), int(j), -1}});
                for (size_t k = 0; k < cause->consequences.size(); ++k) {
                    const auto& q = cause->consequences[k];
                    if (!q) continue;
                    out.push_back({q->id, QString(), &ROW, q.get(), item->method, {nn, int(i), int(j), int(k)}});
                }
            }
        }
    }
}

// An entry's ref: a worksheet record's written from its place in `s`.
QString ref_of(const Entry& e, const Study& s) {
    if (e.sheet[0] < 0) return e.ref;
    const auto& node = s.nodes[size_t(e.sheet[0])];
    QString r = node->number.isEmpty() ? QString::number(e.sheet[0] + 1) : node->number;
    if (e.sheet[1] < 0) return QStringLiteral("Node ") + r;
    for (int level = 1; level < 3 && e.sheet[size_t(level)] >= 0; ++level)
        r += QLatin1Char('.') + QString::number(e.sheet[size_t(level)] + 1);
    if (e.sheet[3] >= 0) r += QLatin1Char('.') + study::_letter((long long)e.sheet[3]);
    return r;
}

template <class T, class Key, class Ref>
void add_list(std::vector<Entry>& out, const Kind& kind, const model::List<T>& list, Key key, Ref ref,
              const QString& method = QString()) {
    for (const auto& r : list)
        if (r) out.push_back({key(*r), ref(*r), &kind, r.get(), method});
}

// A record the study holds once (its information, the risk matrix): a
// missing one compares as a new, empty one.
template <class T>
void add_one(std::vector<Entry>& out, const Kind& kind, const QString& ref, const model::Ptr<T>& r) {
    static const T empty{};
    out.push_back({kind.what, ref, &kind, r ? static_cast<const void*>(r.get()) : &empty, QString()});
}

std::vector<Entry> flatten(const Study& s) {
    std::vector<Entry> out;
    out.reserve(s.recommendations.size() + s.lopa.size() + s.safeguards.size() + 64);
    add_one(out, INFO, QStringLiteral("Study"), s.info);
    add_sheet(out, s);
    auto by_id = [](const auto& r) { return r.id; };
    auto by_ref = [](const auto& r) { return ref_key(r.ref); };
    auto its_ref = [](const auto& r) { return r.ref; };
    add_list(out, REC, s.recommendations, by_id, its_ref);
    add_list(out, LOPA, s.lopa, by_id, its_ref, lopa_ledger::LOPA);
    add_list(out, ASM, s.assumptions, by_ref, its_ref);
    add_list(out, PL, s.parking_lot, by_ref, its_ref);
    add_list(
        out, SG, s.safeguards, [](const SafeguardEntry& r) { return r.key.isEmpty() ? ref_key(r.ref) : r.key; },
        its_ref);
    add_one(out, MATRIX, QStringLiteral("Risk matrix"), s.risk_matrix);
    add_list(out, MEMBER, s.team, by_id, [](const TeamMember& r) { return r.name; });
    auto session_ref = [](const Session& r) { return QStringLiteral("Session ") + QString::number(r.number); };
    add_list(out, SESSION, s.sessions, by_id, session_ref);
    auto drawing_ref = [](const Drawing& r) { return r.number.isEmpty() ? r.title : r.number; };
    add_list(out, DRAWING, s.drawings, by_id, drawing_ref);
    // A markup is named by its node and drawing: the few of them look their
    // names up in the study's short lists.
    QHash<QString, QString> places;
    if (!s.markups.empty()) {
        for (size_t n = 0; n < s.nodes.size(); ++n)
            if (s.nodes[n])
                places.insert(s.nodes[n]->id, QStringLiteral("Node ") + (s.nodes[n]->number.isEmpty()
                                                                             ? QString::number(n + 1)
                                                                             : s.nodes[n]->number));
        for (const auto& d : s.drawings)
            if (d) places.insert(d->id, drawing_ref(*d));
    }
    add_list(
        out, MARKUP, s.markups,
        [](const NodeMarkup& r) { return r.node_id + QChar(0x1f) + r.drawing_id + QChar(0x1f) + QString::number(r.page); },
        [&places](const NodeMarkup& r) {
            return places.value(r.node_id, r.node_id) + QStringLiteral(" on ") +
                   places.value(r.drawing_id, r.drawing_id) + QStringLiteral(" page ") + QString::number(r.page + 1);
        });
    add_one(out, WORKFLOW, QStringLiteral("Workflow"), s.workflow);
    add_one(out, APPROVAL, QStringLiteral("Approval"), s.approval);
    return out;
}

}  // namespace

std::vector<Change> compare(const Study& old, const Study& now) {
    const std::vector<Entry> a = flatten(old), b = flatten(now);
    Context cx(old, now);
    // The same records in the same order (edits in place, the common case)
    // pair each with itself, as merge_order would pair them.
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i) same = a[i].kind == b[i].kind && a[i].key == b[i].key;
    std::vector<std::pair<int, int>> order;
    if (same) {
        order.reserve(b.size());
        for (size_t i = 0; i < b.size(); ++i) order.emplace_back(int(i), int(i));
    } else {
        QStringList old_keys, now_keys;
        old_keys.reserve(qsizetype(a.size()));
        now_keys.reserve(qsizetype(b.size()));
        for (const Entry& e : a) old_keys << keyed(*e.kind, e.key);
        for (const Entry& e : b) now_keys << keyed(*e.kind, e.key);
        order = merge_order(old_keys, now_keys);
    }
    std::vector<Change> out;
    size_t done = 0;
    for (const auto& [o, n] : order) {
        // A long comparison keeps the progress dialog of its caller painting.
        if (++done % 512 == 0) waiting::tick();
        if (o >= 0 && n >= 0) {
            const Entry& e = b[size_t(n)];
            const size_t before = out.size();
            Differ d(e.kind->what, e.ref, cx, out);
            e.kind->diff(d, *e.kind, a[size_t(o)].record, e.record, e.method);
            if (e.sheet[0] >= 0 && out.size() > before) {
                const QString ref = ref_of(e, now);
                for (size_t x = before; x < out.size(); ++x) out[x].ref = ref;
            }
        } else if (n >= 0) {
            const Entry& e = b[size_t(n)];
            out.push_back({QStringLiteral("Added"), ref_of(e, now), e.kind->what + SEP + cut(e.kind->title(e.record))});
        } else {
            const Entry& e = a[size_t(o)];
            out.push_back({QStringLiteral("Removed"), ref_of(e, old), e.kind->what + SEP + cut(e.kind->title(e.record))});
        }
    }
    return out;
}

}  // namespace hzn::compare
