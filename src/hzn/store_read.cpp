// Reading: the SAX builder of the ordered document (which takes the study's
// compact text as it goes, for the file's hash), study texts and study files.
#include "hzn/store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/jsonio.h"
#include "core/waiting.h"
#include "hzn/store_detail.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace hzn::store {

using detail::find_member;
using detail::Writer;

namespace detail {

// True when the first bytes look like a study file of this application.
bool looks_like_study_file(std::string_view head) {
    head = head.substr(0, 4096);
    return head.find("\"format\"") != std::string_view::npos && head.find(FORMAT_TAG) != std::string_view::npos;
}

// The format version a study file declares in its first bytes; 0 when none.
long long declared_version(std::string_view head) {
    if (!looks_like_study_file(head)) return 0;
    static const QRegularExpression re(QStringLiteral("\"format_version\"\\s*:\\s*(\\d{1,9})"));
    auto m = re.match(QString::fromUtf8(head.substr(0, 4096).data(), qsizetype(std::min<size_t>(head.size(), 4096))));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

}  // namespace detail

namespace {


// Builds the ordered document from the parser's events.  An object's members
// are gathered first and put in place at its end, into a member list of the
// right size: growing the ordered member list would copy every member's
// subtree (its keys are const), and the study's big arrays come early in
// their objects.  A repeated key keeps its first place and its last value, as
// json::parse gives it.
//
// When asked, it also writes the compact text of the top-level "study" member
// as it goes (what compact_json of that member gives), so that the file's
// hash needs no second walk; `exact` is false when the text cannot be taken
// that way (a repeated key inside it, or a second "study" member).
class OrderedBuilder {
public:
    using string_t = json::string_t;

    // `room`: the size of the text read, so that the study's text grows once.
    explicit OrderedBuilder(std::string* study_text = nullptr, std::size_t room = 0) : cap_text_(study_text) {
        if (cap_text_) cap_text_->reserve(room);
    }

    json take() { return std::move(root_); }
    bool exact() const { return cap_done_ && cap_exact_; }

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return scalar(json(v)); }
    bool string(string_t& v) { return scalar(json(std::move(v))); }
    bool binary(json::binary_t& v) { return scalar(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        open('{');
        frame().object = true;
        return true;
    }
    bool key(string_t& k) {
        if (depth_ == 1 && k == "study") {
            if (cap_pending_ || cap_on_ || cap_done_) cap_exact_ = false;
            else if (cap_text_) cap_pending_ = true;
        }
        if (cap_on_) {
            separate();
            Writer<false>(*cap_text_, 0).text(k);
            cap_text_->push_back(':');
        }
        frames_[depth_ - 1].key = std::move(k);
        return true;
    }
    bool end_object() {
        Frame& f = frames_[depth_ - 1];
        json obj(json::value_t::object);
        auto& members = obj.get_ref<json::object_t&>();
        members.reserve(f.members.size());
        if (!repeats_a_key(f.members)) {
            // The common case: the members go in as they came, without the
            // ordered map's search for an equal key at every insertion.
            using Vector = json::object_t::Container;
            for (auto& [k, v] : f.members) members.Vector::emplace_back(std::move(k), std::move(v));
        } else {
            for (auto& [k, v] : f.members) {
                auto placed = members.emplace(std::move(k), json());
                if (!placed.second && cap_on_) cap_exact_ = false;
                placed.first->second = std::move(v);
            }
        }
        f.members.clear();
        --depth_;
        close('}');
        return put(std::move(obj));
    }
    bool start_array(std::size_t) {
        open('[');
        frame().object = false;
        return true;
    }
    bool end_array() {
        Frame& f = frames_[depth_ - 1];
        json arr(json::value_t::array);
        arr.get_ref<json::array_t&>() = std::move(f.items);
        f.items = json::array_t();
        --depth_;
        close(']');
        return put(std::move(arr));
    }

    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The same exceptions as json::parse throws.
        if (ex.id / 100 == 1) throw *static_cast<const json::parse_error*>(&ex);
        if (ex.id / 100 == 4) throw *static_cast<const json::out_of_range*>(&ex);
        throw std::runtime_error(ex.what());
    }

private:
    struct Frame {
        bool object = false;
        string_t key;
        std::vector<std::pair<string_t, json>> members;
        json::array_t items;
    };

    Frame& frame() {
        if (depth_ == frames_.size()) frames_.emplace_back();
        return frames_[depth_++];
    }

    // True when two members of an object have the same name.
    static bool repeats_a_key(const std::vector<std::pair<string_t, json>>& members) {
        const std::size_t n = members.size();
        if (n < 2) return false;
        if (n <= 16) {
            for (std::size_t i = 1; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (members[i].first == members[j].first) return true;
            return false;
        }
        std::vector<std::string_view> names;
        names.reserve(n);
        for (const auto& m : members) names.emplace_back(m.first);
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) != names.end();
    }

    // ---- the compact text of the "study" member
    // Starts the capture at the member's value; writes the separator an
    // array item needs.
    void begin_value() {
        if (cap_pending_) {
            cap_pending_ = false;
            cap_on_ = true;
            cap_base_ = depth_;
            cap_text_->clear();
            return;
        }
        if (cap_on_ && !frames_[depth_ - 1].object) separate();
    }
    void separate() {
        if (!cap_first_.empty()) {
            if (!cap_first_.back()) cap_text_->push_back(',');
            cap_first_.back() = false;
        }
    }
    void open(char c) {
        begin_value();
        if (!cap_on_) return;
        cap_text_->push_back(c);
        cap_first_.push_back(true);
    }
    void close(char c) {
        if (!cap_on_) return;
        cap_text_->push_back(c);
        cap_first_.pop_back();
        if (depth_ == cap_base_) finish();
    }
    void finish() {
        cap_on_ = false;
        cap_done_ = true;
    }

    bool scalar(json v) {
        begin_value();
        if (cap_on_) {
            Writer<false>(*cap_text_, 0).value(v);
            if (depth_ == cap_base_) finish();
        }
        return put(std::move(v));
    }

    bool put(json v) {
        // A large file being read: the progress dialog keeps painting.
        if ((++values_ & 1023) == 0) waiting::tick();
        if (depth_ == 0) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (f.object)
            f.members.emplace_back(std::move(f.key), std::move(v));
        else
            f.items.push_back(std::move(v));
        return true;
    }

    json root_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::size_t values_ = 0;   // values put in place so far

    std::string* cap_text_;
    bool cap_pending_ = false, cap_on_ = false, cap_done_ = false, cap_exact_ = true;
    std::size_t cap_base_ = 0;
    std::vector<bool> cap_first_;
};

// parse_json, and the compact text of the top-level "study" member when it
// could be taken while parsing (else study_text is left empty).  It runs on
// the calling thread, ticking as it goes: the document it builds is freed
// and its memory used again by what the study's pages build next, which
// memory freed on a helper thread would not be (that thread's allocator
// keeps it).
json parse_json_with_study_text(std::string_view text, std::string& study_text) {
    jsonio::check_depth(text);   // before anything is built
    try {
        OrderedBuilder b(&study_text, text.size());
        json::sax_parse(text.data(), text.data() + text.size(), &b);
        if (!b.exact()) study_text.clear();
        return b.take();
    } catch (const json::parse_error&) {
        study_text.clear();
        return jsonio::loads(std::string(text));
    }
}


QString file_label(const QString& name) { return name.isEmpty() ? QStringLiteral("The file") : name; }

StudyFile parse_study_bytes(std::string_view raw, const QString& name) {
    const QString label = file_label(name);
    const std::string_view bytes = raw.substr(raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    const auto not_ours = [&] { return InvalidValue(QStringLiteral("%1 is not a Zirv study file.").arg(label)); };
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw InvalidValue(QStringLiteral("%1 is empty: it is not a Zirv study file.").arg(label));

    json doc;
    std::string study_text;   // compact text of the study member, taken while parsing
    try {
        doc = parse_json_with_study_text(bytes, study_text);
    } catch (const jsonio::NestingTooDeep& e) {
        throw InvalidValue(QStringLiteral("%1 is not a Zirv study file: %2.").arg(label, e.message()));
    } catch (const std::exception& e) {
        if (detail::looks_like_study_file(bytes)) {
            const long long v = detail::declared_version(bytes);
            if (v > FORMAT_VERSION)
                throw InvalidValue(QStringLiteral("%1 was written by a newer version of Zirv (format %2). This version "
                                                  "reads study files up to format %3: update Zirv to open it.")
                                       .arg(label).arg(v).arg(FORMAT_VERSION));
            const auto* iv = dynamic_cast<const InvalidValue*>(&e);
            throw InvalidValue(QStringLiteral("%1 is damaged: it is not complete JSON text (%2).")
                                   .arg(label, iv ? iv->message() : QString::fromUtf8(e.what())));
        }
        throw not_ours();
    }
    if (!doc.is_object()) throw not_ours();
    const json* tag = find_member(doc, "format");
    if (!tag || *tag != json(FORMAT_TAG)) throw not_ours();
    const json* ver = find_member(doc, "format_version");
    if (!ver || !ver->is_number_integer() || ver->get<long long>() < 1)
        throw InvalidValue(QStringLiteral("%1 has an unknown format version (%2): it cannot be read.")
                               .arg(label, ver ? QString::fromStdString(compact_json(*ver)) : QStringLiteral("none")));
    if (ver->get<long long>() > FORMAT_VERSION)
        throw InvalidValue(QStringLiteral("%1 was written by a newer version of Zirv (format %2). This version reads "
                                          "study files up to format %3: update Zirv to open it.")
                               .arg(label)
                               .arg(ver->get<long long>())
                               .arg(FORMAT_VERSION));
    const json* st = find_member(doc, "study");
    if (!st || !st->is_object()) throw InvalidValue(QStringLiteral("%1 is damaged: it holds no study.").arg(label));

    StudyFile out;
    try {
        // The records are built here, ticking, for the same reason as the
        // document: the study lives as long as it is open.
        out.study = Study::model_validate(*st);
    } catch (const InvalidValue& e) {
        throw InvalidValue(QStringLiteral("%1 is damaged: %2.").arg(label, e.message()));
    }
    try {
        const json* f = find_member(doc, "file");
        out.file = FileRecord::from_json(f ? *f : json());
    } catch (const InvalidValue& e) {
        throw InvalidValue(QStringLiteral("%1 is damaged: its file record cannot be read (%2).").arg(label, e.message()));
    }
    // The hash of the study as the file holds it (not as this version's model
    // reads it), so that a model with more fields does not make old saves
    // look changed.
    waiting::run([&] { out.file.file_sha256 = hash::sha256_hex(study_text.empty() ? compact_json(*st) : study_text); });
    // The parsed document of a large study takes a while to free: aside too.
    waiting::run([&] {
        json().swap(doc);
        std::string().swap(study_text);
    });
    return out;
}


}  // namespace

json parse_json(const std::string& text) {
    jsonio::check_depth(text);   // before anything is built
    try {
        OrderedBuilder b;
        json::sax_parse(text, &b);
        return b.take();
    } catch (const json::parse_error&) {
        // NaN and Infinity are not JSON; the Python-compatible reader takes them.
        return jsonio::loads(text);
    }
}

Ptr<Study> study_from_json(const std::string& text) {
    json j;
    try {
        j = parse_json(text);
    } catch (const jsonio::NestingTooDeep& e) {
        throw InvalidValue(QStringLiteral("The study text cannot be read: %1.").arg(e.message()));
    } catch (const InvalidValue&) {
        throw;
    } catch (const std::exception& e) {
        throw InvalidValue(QStringLiteral("The study text cannot be read: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!j.is_object()) throw InvalidValue(QStringLiteral("The study text does not hold a study."));
    return Study::model_validate(j);
}

StudyFile parse_study_file(const std::string& raw, const QString& name) { return parse_study_bytes(raw, name); }

StudyFile read_study_file(const QString& path) {
    QByteArray bytes;
    waiting::run([&] { bytes = files::read_all(path); });   // a slow disk or share: the dialog paints
    return parse_study_bytes(std::string_view(bytes.constData(), size_t(bytes.size())), QFileInfo(path).fileName());
}

}  // namespace hzn::store
