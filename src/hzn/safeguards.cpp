// The safeguard register: identity of a unique safeguard, its use in the
// worksheet, keeping the register in step, listing and verification.
#include "hzn/safeguards.h"

#include "core/numbers.h"
#include "core/text.h"

#include <QRegularExpression>
#include <QSet>

namespace hzn::safeguards {

namespace {

QString strip(const QString& s) { return hzn::text::strip(s); }

// normalize() of the study module reaches the register through this hook.
[[maybe_unused]] const bool sync_installed = [] {
    study::set_register_sync([](Study& s) { return sync(s); });
    return true;
}();

}  // namespace

// ======================================================================= identity and use

QString norm(const QString& text) { return hzn::text::squash(hzn::text::fold(text)); }

QString key_of(const Safeguard& sg) { return norm(sg.tag) + QLatin1Char('|') + norm(sg.text); }

const Use* Usage::find(const QString& key) const {
    auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &uses_[it.value()];
}

QStringList Usage::keys() const {
    QStringList out;
    for (const Use& u : uses_) out.push_back(u.key);
    return out;
}

Use& Usage::use_for(const QString& key, const QString& text, const QString& tag, const QString& type) {
    auto it = index_.constFind(key);
    if (it != index_.constEnd()) return uses_[it.value()];
    index_.insert(key, uses_.size());
    uses_.emplace_back(key, text, tag, type);
    return uses_.back();
}

Usage usage(const Study& study) {
    Usage out;
    for (const Row& row : study::rows(study)) {
        for (const auto& sg : row.consequence->safeguards) {
            if (!sg) continue;
            QString wording = strip(sg->text);
            if (wording.isEmpty()) continue;
            Use& u = out.use_for(key_of(*sg), wording, strip(sg->tag), sg->type);
            // rows come in worksheet order, so a row already counted is the last one
            if (u.rows.empty() || u.rows.back().consequence != row.consequence) u.rows.push_back(row);
            u.ids.push_back(sg->id);
            if (sg->claimed_ipl) {
                u.ipl = true;
                if (sg->pfd && std::find(u.pfds.begin(), u.pfds.end(), *sg->pfd) == u.pfds.end())
                    u.pfds.push_back(*sg->pfd);
            }
            if (u.type.isEmpty() && !sg->type.isEmpty()) u.type = sg->type;
        }
    }
    return out;
}

bool has_record(const SafeguardEntry& e) {
    return !e.verification.isEmpty() || !e.verified_by.isEmpty() || !e.verified_on.isEmpty() ||
           !e.verification_note.isEmpty();
}

namespace {

// The entry follows its safeguard records to another device: its record no
// longer speaks for what it names now, so it is set back to not verified and
// kept, in words, in the note.
void retire_record(SafeguardEntry& e) {
    QStringList parts;
    if (!e.verification.isEmpty()) parts << model::label_of(model::VERIFICATION_LABEL, e.verification, e.verification);
    if (!e.verified_by.isEmpty()) parts << QStringLiteral("by ") + e.verified_by;
    if (!e.verified_on.isEmpty()) parts << QStringLiteral("on ") + e.verified_on;
    if (!e.verification_note.isEmpty()) parts << e.verification_note;
    QString what = strip(e.tag).isEmpty() ? QStringLiteral("the untagged safeguard") : strip(e.tag);
    e.verification.clear();
    e.verified_by.clear();
    e.verified_on.clear();
    e.verification_note = QStringLiteral("Earlier verification of ") + what + QStringLiteral(": ") +
                          parts.join(QStringLiteral("; "));
}

}  // namespace

int sync(Study& study) {
    const Usage use = usage(study);

    QHash<QString, SafeguardEntry*> by_key;
    QHash<QString, SafeguardEntry*> by_member;
    by_key.reserve(qsizetype(study.safeguards.size()));
    by_member.reserve(qsizetype(study.safeguards.size()));
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        by_key.insert(e->key, e.get());
        for (const QString& m : e->members) by_member.insert(m, e.get());
    }

    QSet<const SafeguardEntry*> taken;
    taken.reserve(qsizetype(use.size()));
    std::optional<study::RefIssuer> issuer;   // read the register once, at the first new entry
    int added = 0;
    for (const Use& u : use) {
        SafeguardEntry* e = by_key.value(u.key, nullptr);
        bool took_over = false;
        if (!e || taken.contains(e)) {
            e = nullptr;
            for (const QString& id : u.ids) {
                auto it = by_member.constFind(id);
                if (it == by_member.constEnd()) continue;
                SafeguardEntry* cand = it.value();
                if (!taken.contains(cand) && !use.contains(cand->key)) {
                    e = cand;
                    took_over = true;
                }
                break;
            }
        }
        if (!e) {
            auto fresh = std::make_shared<SafeguardEntry>();
            if (!issuer) issuer.emplace(study, QStringLiteral("sg"));
            fresh->ref = issuer->next();
            study.safeguards.push_back(fresh);
            e = fresh.get();
            ++added;
        } else if (took_over && has_record(*e) && norm(e->tag) != norm(u.tag)) {
            retire_record(*e);
        }
        taken.insert(e);
        e->key = u.key;
        e->members = u.ids;
        e->text = u.text;
        e->tag = u.tag;
        e->type = u.type;
    }

    model::List<SafeguardEntry> keep;
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        if (!taken.contains(e.get())) e->members = QStringList();
        if (taken.contains(e.get()) || has_record(*e)) keep.push_back(e);
    }
    study.safeguards.assign(keep.begin(), keep.end());
    return added;
}

// ======================================================================= listing

std::vector<RegisterItem> register_(const Study& study) {
    const Usage use = usage(study);
    std::vector<RegisterItem> out;
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        RegisterItem item{e, std::nullopt};
        if (const Use* u = use.find(e->key)) item.use = *u;
        out.push_back(std::move(item));
    }
    return out;
}

Ptr<SafeguardEntry> entry_for(const Study& study, const Safeguard& sg) {
    const QString k = key_of(sg);
    for (const auto& e : study.safeguards)
        if (e && e->key == k) return e;
    return nullptr;
}

// ======================================================================= verification

namespace {

std::optional<QDate> week_date(int year, int week, int day) {
    if (year < 1 || week < 1 || day < 1 || day > 7) return std::nullopt;
    if (week == 53) {
        int wy = 0;
        if (QDate(year, 12, 28).weekNumber(&wy) != 53) return std::nullopt;
    } else if (week > 53) {
        return std::nullopt;
    }
    QDate jan4(year, 1, 4);
    QDate monday = jan4.addDays(1 - jan4.dayOfWeek());
    QDate d = monday.addDays(qint64(week - 1) * 7 + (day - 1));
    if (!d.isValid() || d.year() > 9999) return std::nullopt;
    return d;
}

std::optional<QDate> calendar_date(int year, int month, int day) {
    if (year < 1) return std::nullopt;
    QDate d(year, month, day);
    if (!d.isValid()) return std::nullopt;
    return d;
}

void check_and_store(QString& verification, QString& verified_by, QString& verified_on, QString& note,
                     const QString& state, const QString& by, const QString& on, const QString& new_note) {
    if (!model::VERIFICATION.contains(state)) {
        QStringList labels;
        for (const auto& [key, label] : model::VERIFICATION_LABEL) labels << label;
        throw hzn::InvalidValue(QStringLiteral("'") + state + QStringLiteral("' is not a verification state (") +
                                labels.join(QStringLiteral(", ")) + QStringLiteral(")."));
    }
    QString date;
    if (!state.isEmpty()) {
        if (strip(by).isEmpty()) throw hzn::InvalidValue(QStringLiteral("Say who verified it."));
        auto d = parse_date(on);
        if (!d) throw hzn::InvalidValue(QStringLiteral("Give the verification date as YYYY-MM-DD."));
        if (*d > QDate::currentDate()) throw hzn::InvalidValue(QStringLiteral("The verification date is in the future."));
        // the accepted date in its one stored form
        date = d->toString(Qt::ISODate);
    }
    verification = state;
    verified_by = state.isEmpty() ? QString() : strip(by);
    verified_on = date;
    note = state.isEmpty() ? QString() : strip(new_note);
}

QStringList problems(const QString& verification, const QString& verified_by, const QString& verified_on) {
    QStringList out;
    if (!strip(verification).isEmpty()) {
        if (strip(verified_by).isEmpty()) out << QStringLiteral("verified, but not by whom");
        if (strip(verified_on).isEmpty()) {
            out << QStringLiteral("verified, but the date is missing");
        } else if (auto d = parse_date(verified_on); !d) {
            out << QStringLiteral("verification date '") + verified_on + QStringLiteral("' is not a date (YYYY-MM-DD)");
        } else if (*d > QDate::currentDate()) {
            out << QStringLiteral("verification date ") + verified_on + QStringLiteral(" is in the future");
        }
    } else if (!strip(verified_by).isEmpty() || !strip(verified_on).isEmpty()) {
        out << QStringLiteral("verifier or date recorded, but not marked Verified or Failed");
    }
    return out;
}

}  // namespace

std::optional<QDate> parse_date(const QString& s) {
    const QString t = strip(s);
    static const QRegularExpression ymd_dash(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression ymd(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    static const QRegularExpression week_dash(QStringLiteral("^(\\d{4})-W(\\d{2})(?:-(\\d))?$"));
    static const QRegularExpression week(QStringLiteral("^(\\d{4})W(\\d{2})(\\d)?$"));
    // plain \d matches ASCII digits only without the Unicode option
    if (auto m = ymd_dash.match(t); m.hasMatch())
        return calendar_date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (auto m = ymd.match(t); m.hasMatch())
        return calendar_date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    for (const auto* re : {&week_dash, &week}) {
        if (auto m = re->match(t); m.hasMatch()) {
            int day = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
            return week_date(m.captured(1).toInt(), m.captured(2).toInt(), day);
        }
    }
    return std::nullopt;
}

bool valid_date(const QString& s) { return parse_date(s).has_value(); }

void verify(SafeguardEntry& obj, const QString& state, const QString& by, const QString& on, const QString& note) {
    check_and_store(obj.verification, obj.verified_by, obj.verified_on, obj.verification_note, state, by, on, note);
}

void verify(Recommendation& obj, const QString& state, const QString& by, const QString& on, const QString& note) {
    check_and_store(obj.verification, obj.verified_by, obj.verified_on, obj.verification_note, state, by, on, note);
}

QStringList verification_problems(const SafeguardEntry& obj) {
    return problems(obj.verification, obj.verified_by, obj.verified_on);
}

QStringList verification_problems(const Recommendation& obj) {
    return problems(obj.verification, obj.verified_by, obj.verified_on);
}

// ======================================================================= register table

const QStringList REGISTER_COLUMNS = {
    "SG No.",      "Safeguard",    "Tag",         "Type",        "IPL claimed",       "PFD",
    "Credited on", "Scenarios",    "Verification", "Verified by", "Verification date", "Method / remarks",
};

json _row(const Study& study, const QString& ref, const SafeguardEntry* e, const Use* u) {
    json r = json::object();
    r.get_ref<json::object_t&>().reserve(REGISTER_COLUMNS.size() + 1);
    r["SG No."] = ref;
    r["Safeguard"] = u ? u->text : (e ? e->text : QString());
    r["Tag"] = u ? u->tag : (e ? e->tag : QString());
    r["Type"] = u ? u->type : (e ? e->type : QString());
    r["IPL claimed"] = (u && u->ipl) ? QStringLiteral("Yes") : QString();
    QStringList pfds;
    if (u)
        for (double p : u->pfds) pfds << hzn::num::fmt_g(p);
    r["PFD"] = pfds.join(QStringLiteral(", "));
    if (u) r["Credited on"] = u->rows.size();
    else r["Credited on"] = "not used in the worksheet";
    QStringList scenarios;
    if (u)
        for (const Row& row : u->rows) scenarios << study::scenario_ref(study, row);
    r["Scenarios"] = scenarios.join(QLatin1Char('\n'));
    const QString state = e ? e->verification : QString();
    r["Verification"] = model::label_of(model::VERIFICATION_LABEL, state, state);
    r["Verified by"] = e ? e->verified_by : QString();
    r["Verification date"] = e ? e->verified_on : QString();
    r["Method / remarks"] = e ? e->verification_note : QString();
    QString fill;
    if (e && e->verification == "Verified") fill = QStringLiteral("#c7ecc7");
    else if (e && e->verification == "Failed") fill = QStringLiteral("#f6c2bf");
    r["_ver"] = fill;
    return r;
}

std::vector<json> register_rows(const Study& study) {
    const Usage use = usage(study);
    std::vector<json> out;
    QSet<QString> listed;
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        listed.insert(e->key);
        out.push_back(_row(study, e->ref, e.get(), use.find(e->key)));
    }
    for (const Use& u : use)
        if (!listed.contains(u.key)) out.push_back(_row(study, QString(), nullptr, &u));
    return out;
}

}  // namespace hzn::safeguards
