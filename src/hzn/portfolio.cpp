/*
 * Gathers the study summaries of a site, reduces them to headline figures and action rows, and
 * writes them to a workbook. load_summaries and load_study_files turn folders into lists of JSON
 * summaries; merge joins such lists by study id, and kpis, actions and to_xlsx read the result.
 * The figures and the rows both walk the records through each_action and judge them with facts_of,
 * so they share the same rules for closed, overdue and days to due. Groups go to merge in rising
 * order of precedence, since a later summary wins.
 */
#include "hzn/portfolio.h"
#include "core/jsonio.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/actions.h"
#include "hzn/exchange.h"
#include "hzn/model.h"
#include "hzn/store.h"
#include "hzn/xlsx_book.h"

#include <QDate>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace hzn::portfolio {

namespace fs = std::filesystem;
namespace A = hzn::actions;

namespace {

fs::path to_path(const QString& s) { return fs::path(s.toStdString()); }
QString from_path(const fs::path& p) { return QString::fromStdString(p.string()); }

QString text_of(const json& obj, const char* key) {
    // A value of the wrong type is answered like a missing key, with an empty string, so callers
    // test isEmpty() and need no separate handling of malformed records.
    if (!obj.is_object()) return QString();
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

const json& object_of(const json& obj, const char* key) {
    // The fallback is static because the function returns a reference, which must outlive the
    // call. In the other case the result points into obj, which has to live as long as the caller
    // uses it.
    static const json EMPTY = json::object();
    if (!obj.is_object()) return EMPTY;
    auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? *it : EMPTY;
}

double number_of(const json& obj, const char* key) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    // Infinity and NaN count as 0, since one such value in the sum would spoil the whole review
    // average in kpis().
    return std::isfinite(v) ? v : 0;
}

// The regular files (never links) directly in a folder whose name ends with
// the suffix and whose size is within the limit, in file name order, with
// their size and modification time.
struct Found {
    fs::path path;
    std::int64_t size;
    // Nanoseconds since the epoch of the file clock: good for testing equality with a cached
    // stamp, not for showing as a date.
    std::int64_t mtime_ns;
};

std::vector<Found> regular_files(const fs::path& dir, const std::string& suffix, std::int64_t limit) {
    std::vector<Found> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        // The name must be longer than the suffix, so a file called just ".json" is passed over.
        // The length test also keeps the subtraction from wrapping below zero.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // An entry can vanish between these calls, so the error is tested after each one and costs
        // just this entry, not the rest of the folder.
        std::error_code e2;
        // symlink_status looks at the entry itself; status would follow a link and report its
        // target as a regular file.
        const fs::file_status st = fs::symlink_status(p, e2);
        if (e2 || !fs::is_regular_file(st)) continue;
        const auto size = fs::file_size(p, e2);
        if (e2 || std::int64_t(size) > limit) continue;
        const auto mtime = fs::last_write_time(p, e2);
        if (e2) continue;
        out.push_back({p, std::int64_t(size),
                       std::int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count())});
    }
    // Directory iteration has no defined order. Sorting fixes the order of the summaries, and with
    // it which of two files with the same study id wins in merge().
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.path.filename() < b.path.filename(); });
    return out;
}

// A record standing for an action row, for the rules' date and stage
// queries: the stage, status and due date of the row; every other field
// as a fresh record has it.  One record serves a whole list of rows (a
// fresh one draws a new id each time).
void rule_view(const json& row, model::Recommendation& r) {
    const QString stage = text_of(row, "stage");
    // "Not issued" reaches the rules as an empty stage; any other stage text passes unchanged.
    r.stage = stage == QLatin1String("Not issued") ? QString() : stage;
    r.status = text_of(row, "status");
    QString due = text_of(row, "effective_due");
    if (due.isEmpty()) {
        // The dates are tried in the order effective, revised, original. With no effective_due, a
        // revised date of blanks and a due_date of "2030-05-01", the record gets "2030-05-01".
        due = text_of(row, "revised_due_date");
        if (due.trimmed().isEmpty()) due = text_of(row, "due_date");
    }
    // Assigned even when empty, or the shared record would keep the due date of the row before.
    r.due_date = due;
}

json level_of(const json& row, const char* key) {
    json out = json::object();
    // A level that is absent or not an object yields an empty object. A label with an unusable
    // colour keeps the label and drops the colour.
    const json& lv = object_of(row, key);
    const QString label = text_of(lv, "label");
    const QString color = text_of(lv, "color");
    if (!label.isEmpty()) out["label"] = label.toStdString();
    if (hzn::text::is_hex_colour(color)) out["color"] = color.toStdString();
    return out;
}

bool is_open_with_stage(bool closed, const QString& stage) {
    // The test for "Not issued" is needed although rule_view empties that stage, because kpis()
    // passes the stage as the record spells it.
    return !closed && !stage.isEmpty() && stage != QLatin1String("Not issued");
}

// What an action row adds to its record, worked out for today.
struct Facts {
    bool closed = false;
    bool overdue = false;
    // Without a value there is no day count to compare; that differs from 0, which kpis() counts
    // as due within 30 days.
    std::optional<int> days_to_due;
    bool extension_pending = false;
};

Facts facts_of(const json& a, const QDate& today, model::Recommendation& r) {
    // Must come first: the three rules below read r, which still describes the previous action
    // until it is refilled.
    rule_view(a, r);
    Facts f;
    f.closed = A::is_closed(r);
    f.overdue = A::is_overdue(r, today);
    f.days_to_due = A::days_to_due(r, today);
    auto ext = a.find("extension_pending");
    // A missing flag becomes a JSON null, which truthy() reads as false.
    f.extension_pending = truthy(ext == a.end() ? json() : *ext);
    return f;
}

// Calls fn(summary, action) for every action record of the summaries, in
// summary and register order.
template <class Fn>
void each_action(const Summaries& summaries, Fn&& fn) {
    // fn receives references into the summaries themselves, and gets the actions of one summary
    // together. action_rows relies on both when it compares addresses.
    for (const json& s : summaries) {
        if (!s.is_object()) continue;
        auto list = s.find("actions");
        if (list == s.end() || !list->is_array()) continue;
        for (const json& a : *list)
            if (a.is_object()) fn(s, a);
    }
}

}  // namespace

bool truthy(const json& v) { return jsonio::truthy(v); }

Summaries load_summaries(const QString& folder) {
    Summaries out;
    if (folder.isEmpty()) return out;
    for (const Found& f : regular_files(to_path(folder) / "studies", ".json", MAX_SUMMARY_BYTES)) {
        try {
            const QByteArray bytes = files::read_all(from_path(f.path));
            // The size was checked when the folder was listed; it is checked again because the
            // file may have grown before it was read.
            if (bytes.size() > MAX_SUMMARY_BYTES) continue;
            json s = jsonio::loads(std::string(bytes.constData(), size_t(bytes.size())));
            if (!s.is_object()) continue;
            auto id = s.find("study_id");
            if (id == s.end() || !id->is_string()) continue;
            out.push_back(std::move(s));
        } catch (const std::exception&) {
            // Half-written, locked or not JSON: skipped, read again next time.
        }
    }
    return out;
}

Summaries load_study_files(const QString& folder, FileCache* cache) {
    Summaries out;
    // Collects the cache hits and new reads of this pass and replaces the caller's cache at the
    // end, so entries of files that are gone drop out. A file that failed to read is not entered
    // and is tried again on the next load.
    FileCache seen;
    if (folder.isEmpty()) return out;
    for (const Found& f : regular_files(to_path(folder), ".zirv", MAX_STUDY_FILE_BYTES)) {
        const QString path = from_path(fs::absolute(f.path));
        if (cache) {
            auto it = cache->find(path);
            if (it != cache->end() && it->second.size == f.size && it->second.mtime_ns == f.mtime_ns) {
                // Copied into the result before the entry is moved into seen; in the other order
                // an emptied summary would be returned.
                out.push_back(it->second.summary);
                seen.emplace(path, std::move(it->second));
                continue;
            }
        }
        try {
            store::StudyFile sf = store::read_study_file(path);
            json s = exchange::study_summary(*sf.study, path);
            out.push_back(s);
            // The stamp comes from the listing, before the file was read. If the file is rewritten
            // in between, the next listing shows a different stamp and the file is read again.
            seen[path] = CachedSummary{f.size, f.mtime_ns, std::move(s)};
        } catch (const std::exception&) {
            // Not a study file this program can read: skipped.
        }
    }
    if (cache) *cache = std::move(seen);
    return out;
}

Summaries merge(std::vector<Summaries> groups) {
    Summaries out;
    std::map<std::string, size_t> at;   // study id -> position in out
    for (auto& group : groups)
        for (json& s : group) {
            auto id = s.is_object() ? s.find("study_id") : s.end();
            // Checked for an object a second time because comparing id with s.end() alone would
            // not say why the search failed; either way the entry is passed on without being
            // indexed.
            if (!s.is_object() || id == s.end() || !id->is_string()) {
                out.push_back(std::move(s));
                continue;
            }
            // The id is copied out first, since the iterator points into s and s is moved below.
            std::string key = id->get<std::string>();
            auto it = at.find(key);
            if (it == at.end()) {
                at.emplace(std::move(key), out.size());
                out.push_back(std::move(s));
            } else {
                // Replaced in place, so the study keeps its first position: the groups {A1, B1}
                // and {A2} give A2, B1.
                out[it->second] = std::move(s);
            }
        }
    return out;
}

namespace {

// The rows of actions(): each record whole, or only the named fields of it.
std::vector<json> action_rows(const Summaries& summaries, const std::vector<std::string>* fields) {
    std::vector<json> out;
    const QDate today = QDate::currentDate();
    const json* last = nullptr;
    std::string site, title;
    model::Recommendation scratch;
    each_action(summaries, [&](const json& s, const json& a) {
        // Site and title are converted once per summary and reused for its other actions.
        if (&s != last) {
            site = text_of(s, "site").toStdString();
            title = text_of(s, "title").toStdString();
            last = &s;
        }
        const Facts f = facts_of(a, today, scratch);
        json row = fields ? json::object() : a;
        // Room for the added fields: growing copies the fields (their keys are const).
        auto& obj = row.get_ref<json::object_t&>();
        // Six is the number of fields assigned below, so four named fields reserve room for ten. A
        // further added field needs this number raised.
        obj.reserve((fields ? fields->size() : obj.size()) + 6);
        if (fields)
            for (const std::string& key : *fields) {
                auto it = a.find(key);
                // A named field the record lacks is left out of the row rather than set to null.
                if (it != a.end()) row[key] = *it;
            }
        // Assigned after the record's own fields, so a field of the same name in the record is
        // overwritten by the value worked out here.
        row["site"] = site;
        row["study_title"] = title;
        row["closed"] = f.closed;
        row["overdue"] = f.overdue;
        row["days_to_due"] = f.days_to_due ? json(*f.days_to_due) : json(nullptr);
        row["extension_pending"] = f.extension_pending;
        out.push_back(std::move(row));
    });
    return out;
}

}  // namespace

std::vector<json> actions(const Summaries& summaries) { return action_rows(summaries, nullptr); }

std::vector<json> actions(const Summaries& summaries, const std::vector<std::string>& fields) {
    return action_rows(summaries, &fields);
}

json kpis(const Summaries& summaries) {
    json approval = json::object();
    double review = 0;
    for (const json& s : summaries) {
        const QString state = text_of(object_of(s, "approval"), "state");
        if (!state.isEmpty()) {
            const std::string k = state.toStdString();
            // A state not seen before reads as 0, so its first study creates the entry with 1.
            approval[k] = approval.value(k, 0) + 1;
        }
        review += number_of(object_of(s, "progress"), "review_pct");
    }
    int open = 0, in_progress = 0, overdue = 0, due_30 = 0, ext = 0, closures = 0, closed = 0;
    json by_risk = json::object();
    // The figures of the action rows (actions()), read from the records
    // themselves: a row is its record with the facts added.
    const QDate today = QDate::currentDate();
    model::Recommendation scratch;
    each_action(summaries, [&](const json&, const json& a) {
        const Facts f = facts_of(a, today, scratch);
        const bool is_closed = f.closed;
        if (is_closed) ++closed; else ++open;
        const QString stage = text_of(a, "stage");
        if (is_open_with_stage(is_closed, stage)) ++in_progress;
        if (f.overdue) ++overdue;
        // Both ends count: an action due today (0) or in 30 days is included, one at -1 or 31 is
        // not.
        if (!is_closed && f.days_to_due && *f.days_to_due >= 0 && *f.days_to_due <= 30) ++due_30;
        if (f.extension_pending) ++ext;
        if (stage == A::CLOSURE_REQUESTED) ++closures;
        if (!is_closed) {
            const QString label = text_of(object_of(a, "risk_mitigated"), "label");
            // An open action without a risk label is counted in "open" but not here, so these
            // counts can add up to less than "open".
            if (!label.isEmpty()) {
                const std::string k = label.toStdString();
                by_risk[k] = by_risk.value(k, 0) + 1;
            }
        }
    });
    json k = json::object();
    k["studies"] = int(summaries.size());
    k["approval"] = approval;
    // Summaries without a review figure add 0 but still count in the divisor. nearbyint rounds
    // halves to the even number in the default mode: 80 and 85 average 82.5 and give 82. The empty
    // list is handled apart to avoid dividing by zero.
    k["review_pct_avg"] = summaries.empty() ? 0 : int(std::nearbyint(review / double(summaries.size())));
    k["open"] = open;
    k["in_progress"] = in_progress;
    k["overdue"] = overdue;
    k["due_30"] = due_30;
    k["extensions_pending"] = ext;
    k["closures_pending"] = closures;
    k["closed"] = closed;
    k["open_by_mitigated_risk"] = by_risk;
    return k;
}

std::pair<json, json> risks(const json& action) {
    return {level_of(action, "risk_mitigated"), level_of(action, "risk_residual")};
}

namespace {

// A cell from an outside value: numbers as numbers, everything else as a
// plain string (a text beginning with "=" never becomes a formula).
void put(xlsx::Cell c, const json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        // A number that is not finite leaves the cell empty, as null does below.
        if (std::isfinite(d)) c.set_number(d);
        return;
    }
    if (!v.is_null()) c.set_string(jsonio::value_text(v));
}

json at(const json& obj, const char* key) {
    if (!obj.is_object()) return json();
    auto it = obj.find(key);
    // Returns a copy, with null for a missing key, which put() then leaves as an empty cell.
    return it == obj.end() ? json() : *it;
}

void header(xlsx::Sheet& sh, const QStringList& heads, const std::vector<double>& widths) {
    xlsx::Style st;
    st.font.bold = true;
    st.font.color = QStringLiteral("FFFFFF");
    st.fill.color = QStringLiteral("1F6F5C");
    st.alignment.wrap = true;
    st.alignment.vertical = QStringLiteral("center");
    for (int i = 0; i < heads.size(); ++i) {
        // Sheet rows and columns count from 1 while the list counts from 0, hence the shift.
        sh.cell(1, i + 1).set_string(heads[i]).set_style(st);
        if (size_t(i) < widths.size()) sh.set_column_width(i + 1, widths[size_t(i)]);
    }
    sh.freeze_panes(QStringLiteral("A2"));
}

void fill_cell(xlsx::Cell c, const json& level) {
    const QString hex = xlsx::hex_colour(text_of(level, "color"));
    if (hex.isEmpty()) return;
    // Starts from the style the cell already has, so its wrapping and alignment survive and just
    // the fill changes.
    xlsx::Style st = c.style();
    st.fill.color = hex;
    c.set_style(st);
}

}  // namespace

QByteArray to_xlsx(const Summaries& summaries) {
    xlsx::Book book;
    xlsx::Sheet& st = book.add_sheet(QStringLiteral("Studies"));
    header(st,
           {"Site", "Study", "Type", "Approval", "Review %", "Actions", "Open", "Overdue", "Closed %", "Next due",
            "Owner", "Study id", "File", "Published"},
           {18, 36, 10, 12, 10, 9, 8, 9, 10, 12, 26, 38, 24, 22});
    for (const json& s : summaries) {
        const int r = st.next_row();
        const json& p = object_of(s, "progress");
        // The figures a summary lacks read 0, as on the dashboard.
        auto fig = [&](const char* key) { const json v = at(p, key); return v.is_null() ? json(0) : v; };
        // Values are matched to the headings by position alone, so a change of order here must be
        // made in the header list and the widths too.
        const std::vector<json> vals = {at(s, "site"), at(s, "title"), at(s, "study_type"),
                                        at(object_of(s, "approval"), "state"), fig("review_pct"),
                                        fig("actions"), fig("actions_open"), fig("actions_overdue"),
                                        fig("closure_pct"), at(p, "next_due"), at(s, "owner"),
                                        at(s, "study_id"), at(s, "file"), at(s, "published_at")};
        for (size_t c = 0; c < vals.size(); ++c) put(st.cell(r, int(c) + 1), vals[c]);
    }

    xlsx::Sheet& ac = book.add_sheet(QStringLiteral("Actions"));
    header(ac,
           {"Site", "Study", "Rec. No.", "Action", "Owner", "Owner e-mail", "Due", "Revised", "Stage", "Days to due",
            "Overdue", "Closed", "Extension pending", "Mitigated risk", "Residual risk"},
           {18, 30, 10, 60, 20, 26, 12, 12, 18, 11, 9, 9, 11, 16, 16});
    xlsx::Style wrap;
    wrap.alignment.wrap = true;
    wrap.alignment.vertical = QStringLiteral("top");
    for (const json& row : actions(summaries)) {
        const int r = ac.next_row();
        // Works because actions() without a field list keeps the whole record; a row cut down to
        // other fields would give two empty levels.
        const auto [mit, res] = risks(row);
        const std::vector<json> vals = {at(row, "site"), at(row, "study_title"), at(row, "ref"), at(row, "text"),
                                        at(row, "owner"), at(row, "owner_email"), at(row, "due_date"),
                                        at(row, "revised_due_date"), at(row, "stage"), at(row, "days_to_due"),
                                        at(row, "overdue"), at(row, "closed"), at(row, "extension_pending"),
                                        at(mit, "label"), at(res, "label")};
        for (size_t c = 0; c < vals.size(); ++c) {
            put(ac.cell(r, int(c) + 1), vals[c]);
            ac.cell(r, int(c) + 1).set_style(wrap);
        }
        // Columns 14 and 15 are "Mitigated risk" and "Residual risk" and must follow any change to
        // the headings. They are coloured after the loop, because set_style(wrap) would otherwise
        // replace the fill.
        fill_cell(ac.cell(r, 14), mit);
        fill_cell(ac.cell(r, 15), res);
    }
    // Done once the texts, widths and wrapping are in place, since the heights depend on them.
    xlsx::fit_row_heights(ac);
    return book.save();
}

}  // namespace hzn::portfolio
