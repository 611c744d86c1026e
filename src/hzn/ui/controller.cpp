#include "hzn/ui/controller.h"

#include "core/errors.h"
#include "hzn/exchange.h"
#include "hzn/safeguards.h"
#include "hzn/study.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace hzn::ui::controller {

namespace {
size_t hash_of(const std::string& text) { return std::hash<std::string>{}(text); }
}  // namespace

void StudyController::mark_saved() {
    saved_hash_ = hash_of(current_);
    saved_size_ = current_.size();
}

bool StudyController::differs_from_saved() const {
    // A text of another length differs without reading it.
    return current_.size() != saved_size_ || hash_of(current_) != saved_hash_;
}

StudyController::StudyController(QObject* parent) : Controller(parent) {
    // Every study this controller opens brings its safeguard register up to
    // date in normalize.  The register's library installs the same hook when
    // it loads; installing it here also makes the controller a real user of
    // that library, so no program with a controller runs without it.
    study::set_register_sync([](model::Study& s) { return safeguards::sync(s); });
    clock_ = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    study_ = study::new_study();
    current_ = store::study_json(*study_);
    mark_saved();
}

StudyController::~StudyController() = default;

namespace {

// Bytes a and b share at their start (at most n), compared a block at a time.
size_t common_prefix(const char* a, const char* b, size_t n) {
    constexpr size_t BLOCK = 4096;
    size_t p = 0;
    while (p + BLOCK <= n && std::memcmp(a + p, b + p, BLOCK) == 0) p += BLOCK;
    while (p < n && a[p] == b[p]) ++p;
    return p;
}

// Bytes a and b share at their end (at most n); a and b point past their ends.
size_t common_suffix(const char* a_end, const char* b_end, size_t n) {
    constexpr size_t BLOCK = 4096;
    size_t s = 0;
    while (s + BLOCK <= n && std::memcmp(a_end - s - BLOCK, b_end - s - BLOCK, BLOCK) == 0) s += BLOCK;
    while (s < n && a_end[-1 - std::ptrdiff_t(s)] == b_end[-1 - std::ptrdiff_t(s)]) ++s;
    return s;
}

}  // namespace

StudyController::Delta StudyController::make_delta(const std::string& from, const std::string& to) {
    const size_t n = std::min(from.size(), to.size());
    const size_t p = common_prefix(from.data(), to.data(), n);
    const size_t s = common_suffix(from.data() + from.size(), to.data() + to.size(), n - p);
    Delta d;
    d.prefix = p;
    d.suffix = s;
    const char* mid = to.data() + p;
    const qsizetype len = qsizetype(to.size() - p - s);
    if (len > 4096) {
        d.middle = qCompress(reinterpret_cast<const uchar*>(mid), len, 3);
        d.packed = true;
    } else {
        d.middle = QByteArray(mid, len);
    }
    return d;
}

std::string StudyController::apply(const Delta& d, const std::string& from) {
    std::string out;
    QByteArray mid = d.packed ? qUncompress(d.middle) : d.middle;
    out.reserve(d.prefix + size_t(mid.size()) + d.suffix);
    out.append(from, 0, d.prefix);
    out.append(mid.constData(), size_t(mid.size()));
    out.append(from, from.size() - d.suffix, d.suffix);
    return out;
}

void StudyController::push_undo(Delta d) {
    undo_bytes_ += d.bytes();
    undo_.push_back(std::move(d));
    trim();
}

void StudyController::trim() {
    while (int(undo_.size()) > MAX_UNDO || (int(undo_.size()) > MIN_UNDO && undo_bytes_ > UNDO_BUDGET)) {
        undo_bytes_ -= undo_.front().bytes();
        undo_.pop_front();
    }
}

bool StudyController::record(std::string now) {
    if (now == current_) return false;
    push_undo(make_delta(now, current_));
    redo_.clear();
    current_ = std::move(now);
    dirty_ = differs_from_saved();
    return true;
}

void StudyController::step() {
    record(store::study_json(*study_));
    emit changed();
}

bool StudyController::close_typing() {
    if (!typing_.open) return false;
    typing_.open = false;
    typing_.record = nullptr;
    typing_.field.clear();
    // changed was emitted at every keystroke already
    record(store::study_json(*study_));
    dirty_ = differs_from_saved();
    return true;
}

std::string StudyController::snapshot() {
    flush();
    // A typing step that closes has just read the study's text: it is the
    // snapshot.  Otherwise an edit made but not reported becomes a step.
    // No changed here: the snapshot is taken inside an edit, which reports
    // itself once it is done.
    if (!close_typing()) record(store::study_json(*study_));
    return current_;
}

void StudyController::touch() {
    close_typing();
    step();
}

bool StudyController::extends(const TouchSource& source, qint64 now) const {
    return typing_.open && typing_.record == source.record && typing_.field == source.field &&
           now >= typing_.last && now - typing_.last < TYPING_GAP_MS;
}

void StudyController::before_touch(const TouchSource& source) {
    if (typing_.open && !extends(source, clock_())) close_typing();
}

void StudyController::touch(const TouchSource& source) {
    if (!source.record || source.field.isEmpty()) {
        touch();
        return;
    }
    const qint64 now = clock_();
    if (!extends(source, now)) {
        // Without a before_touch the step left open also takes this edit.
        close_typing();
        // The step opens on the text of the last step (current_); what this
        // keystroke and the next ones of the field change is read at its close.
        typing_.open = true;
        typing_.record = source.record;
        typing_.field = source.field;
    }
    typing_.last = now;
    dirty_ = true;
    emit changed();
}

void StudyController::end_typing() { close_typing(); }

void StudyController::structural() {
    close_typing();
    step();
}

bool StudyController::modified() const { return dirty_ || record_changed_; }

void StudyController::file_changed() {
    record_changed_ = true;
    emit changed();
}

void StudyController::replace(model::Ptr<model::Study> study) {
    study_ = std::move(study);
    emit reloaded();
}

void StudyController::revert(const std::string& snapshot) {
    close_typing();
    if (snapshot == store::study_json(*study_)) return;
    auto restored = store::study_from_json(snapshot);   // refuses a text that is not a study
    if (current_ != snapshot) {
        // The steps the failed edit took are taken back with it: look for the
        // snapshot among the last few states.
        constexpr size_t LOOK_BACK = 16;
        std::string state = current_;
        size_t found = 0;
        for (size_t k = 1; k <= std::min(LOOK_BACK, undo_.size()); ++k) {
            state = apply(undo_[undo_.size() - k], state);
            if (state == snapshot) { found = k; break; }
        }
        if (found) {
            for (size_t k = 0; k < found; ++k) {
                undo_bytes_ -= undo_.back().bytes();
                undo_.pop_back();
            }
        } else {
            // The snapshot is no state of the recent history (an edit changed
            // the study without reporting it first): every step must still
            // turn the state it follows into the one before, so the state left
            // becomes a step of its own.
            push_undo(make_delta(snapshot, current_));
            redo_.clear();
        }
    }
    current_ = snapshot;
    dirty_ = differs_from_saved();
    in_revert_ = true;
    struct Reset { bool& f; ~Reset() { f = false; } } reset{in_revert_};
    replace(std::move(restored));
}

void StudyController::undo() {
    flush();
    // An edit that was made but not reported still becomes a step of its own
    // (an open typing step has just read the text: nothing else can be new).
    if (!close_typing() && store::study_json(*study_) != current_) step();
    if (undo_.empty()) return;
    std::string previous = apply(undo_.back(), current_);
    auto restored = store::study_from_json(previous);
    undo_bytes_ -= undo_.back().bytes();
    undo_.pop_back();
    redo_.push_back(make_delta(previous, current_));
    current_ = std::move(previous);
    dirty_ = differs_from_saved();
    replace(std::move(restored));
}

void StudyController::redo() {
    flush();
    close_typing();   // a typing step that changed anything has dropped the redo steps
    if (redo_.empty()) return;
    if (store::study_json(*study_) != current_) {   // changed since the undo: redo no longer applies
        step();
        return;
    }
    std::string next = apply(redo_.back(), current_);
    auto restored = store::study_from_json(next);
    redo_.pop_back();
    push_undo(make_delta(next, current_));
    current_ = std::move(next);
    dirty_ = differs_from_saved();
    replace(std::move(restored));
}

void StudyController::amend_last_step(std::string now) {
    if (!undo_.empty()) {
        const std::string previous = apply(undo_.back(), current_);
        undo_bytes_ -= undo_.back().bytes();
        undo_.back() = make_delta(now, previous);
        undo_bytes_ += undo_.back().bytes();
    }
    if (!redo_.empty()) redo_.back() = make_delta(now, apply(redo_.back(), current_));
    current_ = std::move(now);
    dirty_ = differs_from_saved();
}

void StudyController::sync_register() { sync_register_known(); }

bool StudyController::sync_register_known() {
    flush();
    const bool read = close_typing();
    model::Study& s = *study_;
    // The register before the sync, kept aside only when the sync is about
    // to change it (it changes its records in place): a register in step
    // costs no copy and no text of the whole study.
    model::List<model::SafeguardEntry> held;
    model::Ptr<model::RefCounters> counters;
    bool changes = false;
    safeguards::sync(s, [&] {
        changes = true;
        held.reserve(s.safeguards.size());
        for (const auto& e : s.safeguards) held.push_back(e ? e->clone() : nullptr);
        counters = s.counters ? s.counters->clone() : nullptr;
    });
    if (!changes) return read;
    // An edit made without a report stays a step of its own: the study's
    // text before the sync is read with the register put back for a moment.
    s.safeguards.swap(held);
    s.counters.swap(counters);
    std::string before = store::study_json(s);
    s.safeguards.swap(held);
    s.counters.swap(counters);
    record(std::move(before));
    amend_last_step(store::study_json(s));
    emit changed();
    return true;
}

void StudyController::save(const QString& note) {
    if (path_.isEmpty())
        throw hzn::InvalidValue(QStringLiteral("The study has not been saved yet: choose a file with Save as…"));
    if (read_only_)
        throw hzn::InvalidValue(QStringLiteral("This study is open read-only: use Save as… to keep a copy."));
    if (!sync_register_known() && store::study_json(*study_) != current_) step();
    store::save_study_file(path_, *study_, record_, note);
    mark_saved();
    dirty_ = false;
    record_changed_ = false;
    exchange::after_save(*study_);   // the replies the saved study records leave the inbox
    emit saved();
}

void StudyController::save_as(const QString& path, const QString& note) {
    if (path.isEmpty()) throw hzn::InvalidValue(QStringLiteral("No file name was given."));
    if (!sync_register_known() && store::study_json(*study_) != current_) step();
    store::FileRecord record = record_;   // a failed write leaves the record as it was
    store::save_study_file(path, *study_, record, note);
    record_ = std::move(record);
    path_ = path;
    read_only_ = false;
    mark_saved();
    dirty_ = false;
    record_changed_ = false;
    exchange::after_save(*study_);
    emit saved();
}

void StudyController::set_document(model::Ptr<model::Study> study, const QString& path, store::FileRecord record,
                                   bool modified) {
    if (!study) study = study::new_study();
    path_ = path;
    record_ = std::move(record);
    read_only_ = false;
    // The session stamped on new records must be one of this study's.
    if (std::none_of(study->sessions.begin(), study->sessions.end(),
                     [&](const auto& s) { return s && s->id == session_id_; }))
        session_id_.clear();
    undo_.clear();
    redo_.clear();
    undo_bytes_ = 0;
    typing_ = Typing{};
    current_ = store::study_json(*study);
    mark_saved();
    dirty_ = modified;
    record_changed_ = false;
    if (modified) saved_size_ = size_t(-1);   // differs from every text
    ++document_;
    replace(std::move(study));
}

void StudyController::new_document(const QString& title) { set_document(study::new_study(title), QString(), {}); }

QStringList StudyController::open(const QString& path) {
    store::StudyFile f = store::read_study_file(path);   // refuses before anything changes
    if (!f.study) throw hzn::InvalidValue(QStringLiteral("The file holds no study."));
    QStringList messages = study::repair(*f.study);
    study::normalize(*f.study);
    set_document(f.study, path, std::move(f.file), !messages.isEmpty());
    return messages;
}

}  // namespace hzn::ui::controller
