/*
 * Defines the tree of plain data that makes up one study, with Study at the root, and declares
 * shared tables, clock functions and value checks beside it. Ownership runs down from Study
 * through Node, Item, Cause and Consequence to Safeguard, while links across the tree are kept as
 * id texts that callers must resolve. Loading builds a record with its initialisers and then
 * overwrites the fields found in the map, so those initialisers double as the values for missing
 * keys. Saving, comparing and copying use the same visit() lists, so a field left out of visit()
 * is left out of all of these.
 */
#pragma once
// The data model of a study.  Records hold their children as shared
// pointers so that a record keeps its identity across edits, and every
// record class declares its fields once in visit().
#include "hzn/model_record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::model {

// RecordBase puts T::NAME into its error texts, so each record needs this constant. #T turns the
// argument into text: HZN_RECORD(Node) gives "Node". The macro is undefined again after Study, so
// it does not leak into files that include this header.
#define HZN_RECORD(T) static constexpr const char* NAME = #T

// ---------------------------------------------------------------- study settings

struct StudyInfo : RecordBase<StudyInfo> {
    HZN_RECORD(StudyInfo);
    // These texts start empty, and a null in the map also loads as empty text. Both are written
    // back as "", so a map that held null does not come back unchanged.
    QString title, study_type, client, unit, document_number, facility, site, project_number, study_phase,
        scope, objectives, boundaries, exclusions, methodology_notes, previous_study;
    // S is deduced as the record type or its const form, so one list serves both reading and
    // writing. The quoted names are the keys of the map form: after a rename, a map written
    // earlier holds an unknown key, which is ignored, and the field silently keeps its default.
    // The order of the calls is also the order of the keys in the dumped map.
    template <class S, class V> static void visit(S& s, V&& v) {
        v("title", s.title); v("study_type", s.study_type); v("client", s.client); v("unit", s.unit);
        v("document_number", s.document_number); v("facility", s.facility); v("site", s.site);
        v("project_number", s.project_number); v("study_phase", s.study_phase); v("scope", s.scope);
        v("objectives", s.objectives); v("boundaries", s.boundaries); v("exclusions", s.exclusions);
        v("methodology_notes", s.methodology_notes); v("previous_study", s.previous_study);
    }
};

// Describes one column of a layout. It has no generated id, so nothing in the record keeps two
// columns with the same key apart.
struct ColumnDef : RecordBase<ColumnDef> {
    HZN_RECORD(ColumnDef);
    QString key;
    QString label;
    // Unset and empty are different values here: unset is dumped as null and empty text as "", and
    // the two compare as unequal.
    std::optional<QString> band;
    QString level;
    QString type;
    // An unset list is not the same as an empty one. Null loads as unset and [] loads as a list
    // with no entries, and both survive a round trip through the map form.
    std::optional<QStringList> options;
    std::optional<int> width;
    bool visible = false;
    bool builtin = false;
    QStringList source;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("key", s.key); v("label", s.label); v("band", s.band); v("level", s.level); v("type", s.type);
        v("options", s.options); v("width", s.width); v("visible", s.visible); v("builtin", s.builtin);
        v("source", s.source);
    }
};

// Has no id, so two entries with the same three texts compare as equal. Equality of the enclosing
// list also depends on the order of its entries.
struct DeviationDef : RecordBase<DeviationDef> {
    HZN_RECORD(DeviationDef);
    QString guideword, parameter, name;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("guideword", s.guideword); v("parameter", s.parameter); v("name", s.name);
    }
};

struct HazardDef : RecordBase<HazardDef> {
    HZN_RECORD(HazardDef);
    QString category, hazard;
    template <class S, class V> static void visit(S& s, V&& v) { v("category", s.category); v("hazard", s.hazard); }
};

// Settings that travel with the study. The two maps are sorted by key, so their dumped order
// follows the key text and not the order of insertion; columns, deviations and hazards keep the
// order of their lists.
struct StudyConfig : RecordBase<StudyConfig> {
    HZN_RECORD(StudyConfig);
    std::map<QString, List<ColumnDef>> layouts;   // layout key -> columns
    // The codec for loose JSON takes a value of any kind as it is and turns only null into {}.
    // Code that reads a setting by name should therefore check first that this still is an object.
    json sheet = json::object();                  // sheet settings ("spacing", "grid", ...)
    List<DeviationDef> deviations;
    List<HazardDef> hazards;
    std::map<QString, QStringList> lists;         // simple pick-lists by name
    bool daily_mode = false;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("layouts", s.layouts); v("sheet", s.sheet); v("deviations", s.deviations); v("hazards", s.hazards);
        v("lists", s.lists); v("daily_mode", s.daily_mode);
    }
};

struct RefCounters : RecordBase<RefCounters> {
    HZN_RECORD(RefCounters);
    // The trailing underscore is needed because asm is a C++ keyword. In the map form the field is
    // called "asm", so get("asm") works and get("asm_") raises KeyError.
    int rec = 0, lopa = 0, asm_ = 0, pl = 0, sg = 0, scn = 0;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("rec", s.rec); v("lopa", s.lopa); v("asm", s.asm_); v("pl", s.pl); v("sg", s.sg); v("scn", s.scn);
    }
};

struct LogEntry : RecordBase<LogEntry> {
    HZN_RECORD(LogEntry);
    // The times are plain text here. Loading does not parse them, so a malformed stamp is kept
    // exactly as it was read.
    QString at, by, event, detail, source;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("at", s.at); v("by", s.by); v("event", s.event); v("detail", s.detail); v("source", s.source);
    }
};

struct WorkflowSettings : RecordBase<WorkflowSettings> {
    HZN_RECORD(WorkflowSettings);
    QString exchange_folder;
    // The default applies to a missing key only. A map without "reminder_days" gives 7, while
    // {"reminder_days": null} gives 0, because the int codec loads null as zero.
    int reminder_days = 7;
    QString site, study_owner, default_approver;
    QStringList applied;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("exchange_folder", s.exchange_folder); v("reminder_days", s.reminder_days); v("site", s.site);
        v("study_owner", s.study_owner); v("default_approver", s.default_approver); v("applied", s.applied);
    }
};

struct ApprovalState : RecordBase<ApprovalState> {
    HZN_RECORD(ApprovalState);
    // reviewers is a single text and not a list, so loading a JSON array into it raises
    // InvalidValue. state starts empty, unlike the status fields of other records, which start
    // with a word.
    QString state, approver, reviewers, submitted_on, approved_on;
    List<LogEntry> log;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("state", s.state); v("approver", s.approver); v("reviewers", s.reviewers);
        v("submitted_on", s.submitted_on); v("approved_on", s.approved_on); v("log", s.log);
    }
};

struct TeamMember : RecordBase<TeamMember> {
    HZN_RECORD(TeamMember);
    // The initialiser runs for every new object, also when a record is loaded or cloned. A stored
    // id then replaces the generated one, and a map without an id keeps the new one, so loading
    // such a map twice gives two different ids.
    QString id = new_id();
    QString name, role, company, discipline;
    // Unset means that no figure was given and is kept apart from 0, so test for a value before
    // using it in a sum.
    std::optional<double> experience_years;
    QString email;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("name", s.name); v("role", s.role); v("company", s.company);
        v("discipline", s.discipline); v("experience_years", s.experience_years); v("email", s.email);
    }
};

struct Session : RecordBase<Session> {
    HZN_RECORD(Session);
    QString id = new_id();
    // A whole number, while Node::number is text. {"number": 12} loads into a Session but raises
    // InvalidValue for a Node, and {"number": "12"} does the reverse.
    int number = 0;
    QString date, start, end, location, notes;
    // Links are held as id texts and not as pointers, so cloning a session does not clone what the
    // ids name. Code that removes or renumbers a linked record must update these lists itself.
    QStringList attendee_ids, node_ids;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("number", s.number); v("date", s.date); v("start", s.start); v("end", s.end);
        v("location", s.location); v("notes", s.notes); v("attendee_ids", s.attendee_ids); v("node_ids", s.node_ids);
    }
};

// ---------------------------------------------------------------- worksheet records

struct Safeguard : RecordBase<Safeguard> {
    HZN_RECORD(Safeguard);
    // clone() keeps this id, so a cloned safeguard placed in the same study gives two records with
    // one id unless the caller assigns a new one.
    QString id = new_id();
    QString text, tag, type;
    bool claimed_ipl = false;
    // Nothing ties this value to claimed_ipl: either can be set without the other, and loading
    // checks neither the range nor the pair.
    std::optional<double> pfd;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("text", s.text); v("tag", s.tag); v("type", s.type);
        v("claimed_ipl", s.claimed_ipl); v("pfd", s.pfd);
    }
};

// The lowest level but one of the worksheet tree. It owns its safeguards, so a clone gets its own
// Safeguard objects, but it refers to recommendations by id, so the clone points to the same ones
// as the original.
struct Consequence : RecordBase<Consequence> {
    HZN_RECORD(Consequence);
    QString id = new_id();
    QString text, category;
    // Each rating can be missing by itself, and unset is not rank 0. Loading accepts any int, so
    // code that looks a rating up in the matrix must cope with a rank that no level has.
    std::optional<int> severity, likelihood, severity_m, likelihood_m;
    List<Safeguard> safeguards;
    QStringList recommendation_ids;
    // The link is recorded as text on this side, while LopaScenario has a consequence_id and a
    // lopa_link_problem of its own. Changing one record does not touch the other.
    QString lopa_id, lopa_link_problem, qra_scenario_ref;
    bool loss_of_containment = false;
    // Free-form values that visit() treats as one field: equality compares the whole JSON value,
    // and set("custom", ...) replaces all of it instead of merging keys.
    json custom = json::object();
    QString comments, equipment_tag, fluid, session_id;
    json formats = json::object();   // column key -> cell format map
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("text", s.text); v("category", s.category); v("severity", s.severity);
        v("likelihood", s.likelihood); v("severity_m", s.severity_m); v("likelihood_m", s.likelihood_m);
        v("safeguards", s.safeguards); v("recommendation_ids", s.recommendation_ids); v("lopa_id", s.lopa_id);
        v("lopa_link_problem", s.lopa_link_problem); v("qra_scenario_ref", s.qra_scenario_ref);
        v("loss_of_containment", s.loss_of_containment); v("custom", s.custom); v("comments", s.comments);
        v("equipment_tag", s.equipment_tag); v("fluid", s.fluid); v("session_id", s.session_id);
        v("formats", s.formats);
    }
};

struct Cause : RecordBase<Cause> {
    HZN_RECORD(Cause);
    QString id = new_id();
    QString text, cause_type;
    json custom = json::object();
    QString comments;
    // The list order is part of the data. It is kept by dump, load and clone, and two causes with
    // the same consequences in a different order compare as unequal.
    List<Consequence> consequences;
    QString session_id;
    json formats = json::object();
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("text", s.text); v("cause_type", s.cause_type); v("custom", s.custom);
        v("comments", s.comments); v("consequences", s.consequences); v("session_id", s.session_id);
        v("formats", s.formats);
    }
};

struct Item : RecordBase<Item> {
    HZN_RECORD(Item);
    QString id = new_id();
    // A map without "method" loads as "hazop", but an explicit null gives an empty text, because
    // null clears a text field and does not bring back its initialiser.
    QString method = "hazop";
    QString guideword, parameter, text;
    List<Cause> causes;
    json custom = json::object();
    QString comments;
    // A separate flag that is not derived from causes. An empty causes list leaves it false, and
    // adding a cause does not reset it.
    bool no_credible_cause = false;
    QString session_id;
    json formats = json::object();
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("method", s.method); v("guideword", s.guideword); v("parameter", s.parameter);
        v("text", s.text); v("causes", s.causes); v("custom", s.custom); v("comments", s.comments);
        v("no_credible_cause", s.no_credible_cause); v("session_id", s.session_id); v("formats", s.formats);
    }
};

struct Node : RecordBase<Node> {
    HZN_RECORD(Node);
    QString id = new_id();
    // number is text, so values such as "3A" fit, but sorting nodes by it compares characters:
    // "10" comes before "2".
    QString number, name, description, boundary, operating_conditions, equipment_tags, comments, design_intent;
    // A plain word and not an enum. Loading accepts any other text without complaint, so code that
    // compares it must match this spelling exactly.
    QString status = "Not started";
    QString color;
    QStringList drawing_ids;
    // The items belong to this node through shared pointers. Assigning one Node to another with =
    // makes both share the same Item objects; clone() gives separate ones.
    List<Item> items;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("number", s.number); v("name", s.name); v("description", s.description);
        v("boundary", s.boundary); v("operating_conditions", s.operating_conditions);
        v("equipment_tags", s.equipment_tags); v("comments", s.comments); v("design_intent", s.design_intent);
        v("status", s.status); v("color", s.color); v("drawing_ids", s.drawing_ids); v("items", s.items);
    }
};

// ---------------------------------------------------------------- registers

struct SafeguardEntry : RecordBase<SafeguardEntry> {
    HZN_RECORD(SafeguardEntry);
    // There is no generated id in this record, unlike Safeguard, so an entry has to be found by
    // its other fields.
    QString ref, key;
    // Holds texts and not pointers, so editing text, tag or type here changes no Safeguard in the
    // worksheet by itself.
    QStringList members;
    QString text, tag, type;
    // The same four field names occur in Recommendation, so code can handle both record types
    // through get() and set() by name.
    QString verification, verified_by, verified_on, verification_note;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("ref", s.ref); v("key", s.key); v("members", s.members); v("text", s.text); v("tag", s.tag);
        v("type", s.type); v("verification", s.verification); v("verified_by", s.verified_by);
        v("verified_on", s.verified_on); v("verification_note", s.verification_note);
    }
};

struct EvidenceItem : RecordBase<EvidenceItem> {
    HZN_RECORD(EvidenceItem);
    QString name, link, added_by, added_on;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("name", s.name); v("link", s.link); v("added_by", s.added_by); v("added_on", s.added_on);
    }
};

struct ExtensionRequest : RecordBase<ExtensionRequest> {
    HZN_RECORD(ExtensionRequest);
    QString id = new_id();
    QString requested_date, reason, requested_by, requested_on;
    // Missing in the map means "Pending"; decided_by and comment start empty and are not tied to
    // this status by the record.
    QString status = "Pending";
    QString decided_by, comment;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("requested_date", s.requested_date); v("reason", s.reason);
        v("requested_by", s.requested_by); v("requested_on", s.requested_on); v("status", s.status);
        v("decided_by", s.decided_by); v("comment", s.comment);
    }
};

struct Recommendation : RecordBase<Recommendation> {
    HZN_RECORD(Recommendation);
    QString id = new_id();
    QString ref, text, rationale, priority;
    // The word a new recommendation starts with. Changing it does not fill closed_date or add to
    // log, so the caller has to keep these in step.
    QString status = "Open";
    // The dates are kept as text, with an empty text for no date. revised_due_date stands beside
    // due_date and does not replace it.
    QString stage, responsible, owner_email, approver_email, due_date, revised_due_date, moc_ref, issued_on,
        closed_date, response, closeout_evidence;
    // These lists are owned, so cloning the recommendation copies the evidence, the requests and
    // the log entries as new objects.
    List<EvidenceItem> evidence;
    List<ExtensionRequest> extensions;
    List<LogEntry> log;
    QString session_id;
    QString verification, verified_by, verified_on, verification_note;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("ref", s.ref); v("text", s.text); v("rationale", s.rationale); v("priority", s.priority);
        v("status", s.status); v("stage", s.stage); v("responsible", s.responsible);
        v("owner_email", s.owner_email); v("approver_email", s.approver_email); v("due_date", s.due_date);
        v("revised_due_date", s.revised_due_date); v("moc_ref", s.moc_ref); v("issued_on", s.issued_on);
        v("closed_date", s.closed_date); v("response", s.response); v("closeout_evidence", s.closeout_evidence);
        v("evidence", s.evidence); v("extensions", s.extensions); v("log", s.log); v("session_id", s.session_id);
        v("verification", s.verification); v("verified_by", s.verified_by); v("verified_on", s.verified_on);
        v("verification_note", s.verification_note);
    }
};

struct Assumption : RecordBase<Assumption> {
    HZN_RECORD(Assumption);
    // Has no generated id, so ref is an ordinary text that stays empty until a caller fills it.
    QString ref, text, basis, owner, date;
    QString status = "Open";
    template <class S, class V> static void visit(S& s, V&& v) {
        v("ref", s.ref); v("text", s.text); v("basis", s.basis); v("owner", s.owner); v("date", s.date);
        v("status", s.status);
    }
};

struct ParkingLotItem : RecordBase<ParkingLotItem> {
    HZN_RECORD(ParkingLotItem);
    QString ref, text, target_id, column, location, snapshot, node_id, raised_by, session_id, resolution, date;
    // Independent of resolution: writing a resolution text does not close the item, and closing it
    // does not require one.
    bool closed = false;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("ref", s.ref); v("text", s.text); v("target_id", s.target_id); v("column", s.column);
        v("location", s.location); v("snapshot", s.snapshot); v("node_id", s.node_id);
        v("raised_by", s.raised_by); v("session_id", s.session_id); v("resolution", s.resolution);
        v("date", s.date); v("closed", s.closed);
    }
};

// ---------------------------------------------------------------- LOPA records

struct Probability : RecordBase<Probability> {
    HZN_RECORD(Probability);
    QString text;
    // Unset and 0 mean different things in a product: an unset factor has to be handled by the
    // caller, while 0 would make the whole product 0.
    std::optional<double> value;
    QString slot, basis;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("text", s.text); v("value", s.value); v("slot", s.slot); v("basis", s.basis);
    }
};

struct IPL : RecordBase<IPL> {
    HZN_RECORD(IPL);
    QString id = new_id();
    QString text, type, tag;
    std::optional<double> pfd;
    // safeguard_id is a text link, and this record keeps its own text, type, tag and pfd. A later
    // change to a Safeguard is therefore not seen here unless someone copies it over.
    QString safeguard_id, slot;
    // Three states each: unset for no answer, then true or false. Null loads as unset, so an
    // unanswered question does not turn into a "no". Test has_value() before the value, because a
    // plain if (independent) is true for an answer of false as well.
    std::optional<bool> independent, specific, auditable;
    QString basis, qualified_by, qualified_on;
    // Plain texts and not LogEntry records, so a loaded list must hold strings alone. Writing an
    // answer through ipl_answer() or set() goes to the answer field and adds no line by way of
    // this record.
    QStringList qualification_log;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("text", s.text); v("type", s.type); v("tag", s.tag); v("pfd", s.pfd);
        v("safeguard_id", s.safeguard_id); v("slot", s.slot); v("independent", s.independent);
        v("specific", s.specific); v("auditable", s.auditable); v("basis", s.basis);
        v("qualified_by", s.qualified_by); v("qualified_on", s.qualified_on);
        v("qualification_log", s.qualification_log);
    }
};

// Stands beside the worksheet tree in Study::lopa and reaches into it by ids. The description
// texts are held here as separate fields, so the record can be read without resolving those ids.
struct LopaScenario : RecordBase<LopaScenario> {
    HZN_RECORD(LopaScenario);
    QString id = new_id();
    QString ref, consequence_id, cause_id, lopa_link_problem;
    QString description, consequence_text, initiating_event, category, group;
    std::optional<int> severity;
    // Loading takes any number, including 0 and negative ones. valid_frequency() accepts the
    // optional as it stands and is the test to apply before calculating with it.
    std::optional<double> ief_per_yr;
    QString ief_basis;
    std::optional<double> target_per_yr;
    // Both lists hold the same record type, so the list an entry sits in is what tells an enabling
    // condition from a modifier.
    List<Probability> enabling, modifiers;
    List<IPL> ipls;
    QString non_ipl_safeguards;
    QStringList recommendation_ids;
    QString comments;
    json custom = json::object();
    json formats = json::object();
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("ref", s.ref); v("consequence_id", s.consequence_id); v("cause_id", s.cause_id);
        v("lopa_link_problem", s.lopa_link_problem); v("description", s.description);
        v("consequence_text", s.consequence_text); v("initiating_event", s.initiating_event);
        v("category", s.category); v("group", s.group); v("severity", s.severity); v("ief_per_yr", s.ief_per_yr);
        v("ief_basis", s.ief_basis); v("target_per_yr", s.target_per_yr); v("enabling", s.enabling);
        v("modifiers", s.modifiers); v("ipls", s.ipls); v("non_ipl_safeguards", s.non_ipl_safeguards);
        v("recommendation_ids", s.recommendation_ids); v("comments", s.comments); v("custom", s.custom);
        v("formats", s.formats);
    }
};

// ---------------------------------------------------------------- drawings and marks

struct Drawing : RecordBase<Drawing> {
    HZN_RECORD(Drawing);
    QString id = new_id();
    // path is stored as given, and neither loading nor copying touches the file system.
    QString number, title, revision, kind, path;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("number", s.number); v("title", s.title); v("revision", s.revision);
        v("kind", s.kind); v("path", s.path);
    }
};

struct MarkShape : RecordBase<MarkShape> {
    HZN_RECORD(MarkShape);
    QString id = new_id();
    QString kind;
    // Points are stored by value and not as shared records, so copying the vector already gives an
    // independent copy. A point (0.25, 0.5) is dumped as [0.25, 0.5].
    std::vector<Point> points;
    // A missing width gives 0.004, but an explicit null gives 0, because the codec for double
    // loads null as zero.
    double width = 0.004;
    QString text;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("kind", s.kind); v("points", s.points); v("width", s.width); v("text", s.text);
    }
};

struct NodeMarkup : RecordBase<NodeMarkup> {
    HZN_RECORD(NodeMarkup);
    // The record has no id of its own; node, drawing and page together tell where its shapes
    // belong. Nothing here stops two records from having the same three values.
    QString node_id, drawing_id;
    int page = 0;
    List<MarkShape> shapes;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("node_id", s.node_id); v("drawing_id", s.drawing_id); v("page", s.page); v("shapes", s.shapes);
    }
};

// ---------------------------------------------------------------- risk matrix

struct SeverityLevel : RecordBase<SeverityLevel> {
    HZN_RECORD(SeverityLevel);
    int rank = 0;
    QString label;
    std::optional<double> score;
    // Text by text key, sorted by key. A null value in the map loads as an empty text and keeps
    // its key.
    std::map<QString, QString> descriptions;
    std::optional<double> tmel_per_yr;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("rank", s.rank); v("label", s.label); v("score", s.score); v("descriptions", s.descriptions);
        v("tmel_per_yr", s.tmel_per_yr);
    }
};

struct LikelihoodLevel : RecordBase<LikelihoodLevel> {
    HZN_RECORD(LikelihoodLevel);
    int rank = 0;
    QString label;
    // Each bound can be missing by itself, which leaves the range open on that side or without any
    // figure. Loading does not check that the minimum lies below the maximum.
    std::optional<double> score, freq_min_per_yr, freq_max_per_yr;
    QString description;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("rank", s.rank); v("label", s.label); v("score", s.score); v("freq_min_per_yr", s.freq_min_per_yr);
        v("freq_max_per_yr", s.freq_max_per_yr); v("description", s.description);
    }
};

struct RiskLevel : RecordBase<RiskLevel> {
    HZN_RECORD(RiskLevel);
    QString code, label, color;
    // Unset is not the same as 0, so test each bound before comparing a score with it.
    std::optional<double> min_score, max_score;
    bool requires_recommendation = false;
    QString action;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("code", s.code); v("label", s.label); v("color", s.color); v("min_score", s.min_score);
        v("max_score", s.max_score); v("requires_recommendation", s.requires_recommendation); v("action", s.action);
    }
};

struct RiskMatrix : RecordBase<RiskMatrix> {
    HZN_RECORD(RiskMatrix);
    QString name, source;
    bool is_example = false;
    // One of the words listed in MATRIX_METHODS. Loading accepts other texts too, so code that
    // branches on it needs an answer for an unknown one.
    QString method = "lookup";
    QStringList categories;
    List<SeverityLevel> severities;
    List<LikelihoodLevel> likelihoods;
    List<RiskLevel> levels;
    // Keys are sorted as text, so "10,1" comes before "2,1"; do not rely on numeric order when
    // walking the map. A key must be built in exactly the same form to be found, without spaces:
    // "4,2" and "4, 2" are two different cells.
    std::map<QString, QString> cells;   // "s,l" -> level code
    std::optional<int> lopa_severity_threshold;
    template <class S, class V> static void visit(S& s, V&& v) {
        v("name", s.name); v("source", s.source); v("is_example", s.is_example); v("method", s.method);
        v("categories", s.categories); v("severities", s.severities); v("likelihoods", s.likelihoods);
        v("levels", s.levels); v("cells", s.cells); v("lopa_severity_threshold", s.lopa_severity_threshold);
    }
};

// ---------------------------------------------------------------- the study

struct Study : RecordBase<Study> {
    HZN_RECORD(Study);
    QString id = new_id();
    // The single parts are created along with the study, and null in a map also loads as a default
    // record. They can therefore be used without a null test after construction or loading, as
    // long as no code assigns a null pointer.
    Ptr<StudyInfo> info = std::make_shared<StudyInfo>();
    Ptr<StudyConfig> config = std::make_shared<StudyConfig>();
    Ptr<RefCounters> counters = std::make_shared<RefCounters>();
    // These lists own the records that other parts name by id. Removing an entry leaves the ids
    // held elsewhere as they are, so the caller has to clear them.
    List<Node> nodes;
    List<Recommendation> recommendations;
    List<LopaScenario> lopa;
    List<Assumption> assumptions;
    List<ParkingLotItem> parking_lot;
    List<SafeguardEntry> safeguards;
    Ptr<RiskMatrix> risk_matrix = std::make_shared<RiskMatrix>();
    List<TeamMember> team;
    List<Session> sessions;
    List<Drawing> drawings;
    List<NodeMarkup> markups;
    QString project_folder;
    Ptr<WorkflowSettings> workflow = std::make_shared<WorkflowSettings>();
    Ptr<ApprovalState> approval = std::make_shared<ApprovalState>();
    // The order here fixes the order of the top-level keys in a saved study. A new part of the
    // study must be added here as well, or it will be missing from saving, cloning and comparing.
    template <class S, class V> static void visit(S& s, V&& v) {
        v("id", s.id); v("info", s.info); v("config", s.config); v("counters", s.counters); v("nodes", s.nodes);
        v("recommendations", s.recommendations); v("lopa", s.lopa); v("assumptions", s.assumptions);
        v("parking_lot", s.parking_lot); v("safeguards", s.safeguards); v("risk_matrix", s.risk_matrix);
        v("team", s.team); v("sessions", s.sessions); v("drawings", s.drawings); v("markups", s.markups);
        v("project_folder", s.project_folder); v("workflow", s.workflow); v("approval", s.approval);
    }
};

#undef HZN_RECORD

// ---------------------------------------------------------------- constants

// Ordered (key, label) pairs; lookups return the fallback for a missing key.
using LabelTable = std::vector<std::pair<QString, QString>>;
// Without a third argument a missing key gives an empty text, so pass the key itself as fallback
// where something must be shown.
QString label_of(const LabelTable& table, const QString& key, const QString& fallback = QString());

// These tables are filled while the program starts. Do not read them from the initialiser of a
// global in another source file, because the order between files is not fixed.
extern const LabelTable METHOD_LABEL;          // hazop, whatif, hazid
extern const QStringList VERIFICATION;         // "", "Verified", "Failed"
extern const LabelTable VERIFICATION_LABEL;    // state -> label
// The names must match the IPL fields and the names ipl_answer() takes, since they select the
// answer to read or write.
extern const QStringList IPL_QUALIFICATION;    // independent, specific, auditable
extern const QStringList REC_STATUSES;
extern const QStringList SAFEGUARD_TYPES;
extern const QStringList MATRIX_METHODS;       // lookup, product, sum
extern const LabelTable MATRIX_METHOD_LABEL;
extern const QStringList COLUMN_TYPES;
extern const QStringList COLUMN_LEVELS;

// ---------------------------------------------------------------- functions

QString today();                               // local date "YYYY-MM-DD"
// Works in UTC while today() gives the local date, so the two can show different days. At two
// hours ahead of UTC, 00:30 on 2 March is stamped 22:30 on 1 March.
QString now_utc();                             // ISO 8601 UTC time stamp
// A stored ISO time stamp as the pages show it, to the minute:
// "2026-03-01T09:15:42Z" reads "2026-03-01 09:15".
QString to_minute(const QString& stamp);
// The clock today() and now_utc() read: the system's, or, once set_now was
// given a time, that time running on from the moment it was given (tests set
// the day with it).  An invalid time goes back to the system's clock.
QDateTime now();
// The setting stays in force for later calls, so a test that uses it should end with
// set_now(QDateTime()), whose default value is invalid and brings back the system's clock.
void set_now(const QDateTime& at);
// Loading does not apply this test: the double codec takes 0 and negative numbers, so callers must
// ask before dividing by a frequency or taking its logarithm.
bool valid_frequency(std::optional<double> v); // finite and > 0
bool valid_frequency(const json& v);           // the same for a loosely typed value (flags refused)
// Loading accepts any text as an id, so ask this before an id becomes part of a file name.
bool safe_id(const QString& text);             // may stand in a file name

// IPL qualification answers by name ("independent", "specific", "auditable").
std::optional<bool>& ipl_answer(IPL& ipl, const QString& name);

}  // namespace hzn::model
