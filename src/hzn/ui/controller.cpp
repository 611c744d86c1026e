#include "hzn/ui/controller.h"

#include "core/errors.h"
#include "core/waiting.h"
#include "hzn/diagnostics.h"
#include "hzn/drawings.h"
#include "hzn/exchange.h"
#include "hzn/safeguards.h"
#include "hzn/study.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>

namespace hzn::ui::controller {

namespace {

// Files the exchange replies the saved study records.  What could not be
// filed goes to the log, and to the status line while the save runs: the
// window puts what a save told after its own "Saved …" line, where it stays.
void file_replies(StudyController& ctl, const model::Study& study) {
    const QStringList failures = exchange::after_save(study);
    if (failures.isEmpty()) return;
    const QString text = QStringLiteral("Power Automate replies not filed: ") + failures.join(QStringLiteral("; "));
    diagnostics::log(text);
    emit ctl.status(text);
}
size_t block_hash(const std::string& text, size_t block, size_t size) {
    const size_t at = block * size;
    return std::hash<std::string_view>{}(std::string_view(text).substr(at, size));
}
}  // namespace

void StudyController::mark_saved() {
    const std::string& now = current();
    const size_t n = (now.size() + TEXT_BLOCK - 1) / TEXT_BLOCK;
    blocks_.resize(n);
    known_.assign(n, 1);
    for (size_t i = 0; i < n; ++i) blocks_[i] = block_hash(now, i, TEXT_BLOCK);
    saved_blocks_ = blocks_;
    saved_size_ = now.size();
}

bool StudyController::differs_from_saved() const {
    // A text of another length differs without reading it; otherwise only
    // the blocks changed since their hash was last taken are read.
    const std::string& now = current();
    if (now.size() != saved_size_) return true;
    for (size_t i = 0; i < saved_blocks_.size(); ++i) {
        if (!known_[i]) {
            blocks_[i] = block_hash(now, i, TEXT_BLOCK);
            known_[i] = 1;
        }
        if (blocks_[i] != saved_blocks_[i]) return true;
    }
    return false;
}

void StudyController::text_changed(size_t prefix, size_t suffix, bool same_size) {
    const size_t size = current().size();
    const size_t n = (size + TEXT_BLOCK - 1) / TEXT_BLOCK;
    const size_t first = std::min(prefix / TEXT_BLOCK, n);
    size_t end = n;
    if (same_size && size > prefix + suffix) end = std::min(n, (size - suffix - 1) / TEXT_BLOCK + 1);
    blocks_.resize(n);
    known_.resize(n, 0);
    for (size_t i = first; i < end; ++i) known_[i] = 0;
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
    (void)text_.update(*study_);
    new_state();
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

namespace {

// The delta that turns `from` into `to`, where the two share `prefix` bytes
// at the start and `suffix` at the end beyond what the middles given share.
StudyController::Delta delta_between(const char* from, size_t from_size, const char* to, size_t to_size,
                                     size_t prefix, size_t suffix) {
    const size_t n = std::min(from_size, to_size);
    const size_t p = common_prefix(from, to, n);
    const size_t s = common_suffix(from + from_size, to + to_size, n - p);
    StudyController::Delta d;
    d.prefix = prefix + p;
    d.suffix = suffix + s;
    const char* mid = to + p;
    const qsizetype len = qsizetype(to_size - p - s);
    if (len > 4096) {
        d.middle = qCompress(reinterpret_cast<const uchar*>(mid), len, 3);
        d.packed = true;
    } else {
        d.middle = QByteArray(mid, len);
    }
    return d;
}

}  // namespace

StudyController::Delta StudyController::make_delta(const std::string& from, const std::string& to) {
    return delta_between(from.data(), from.size(), to.data(), to.size(), 0, 0);
}

StudyController::Delta StudyController::back_delta(const store::StudyText::Change& c) const {
    // Only the part between the change's common start and end can differ.
    const std::string& now = current();
    return delta_between(now.data() + c.prefix, now.size() - c.prefix - c.suffix, c.before.data(), c.before.size(),
                         c.prefix, c.suffix);
}

void StudyController::seed(const model::Study& study, std::string text) {
    text_.adopt(std::move(text));
    text_changed(0, 0, false);
    // Written afresh from the records read from that text, which is the
    // same text; should it not be, the text stays and the next update
    // compares the study with it in full.
    auto c = text_.update(study);
    if (c.changed) text_.adopt(std::move(c.before));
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

bool StudyController::record(const Records* chain) {
    const auto c = chain ? text_.update(*study_, *chain) : text_.update(*study_);
    if (!c.changed) return false;
    text_changed(c.prefix, c.suffix, c.before.size() + c.prefix + c.suffix == current().size());
    Delta d = back_delta(c);
    d.state = state_;
    push_undo(std::move(d));
    new_state();
    redo_.clear();
    dirty_ = differs_from_saved();
    return true;
}

void StudyController::step() {
    record();
    emit changed();
}

bool StudyController::close_typing() {
    if (!typing_.open) return false;
    typing_.open = false;
    typing_.record = nullptr;
    typing_.field.clear();
    // changed was emitted at every keystroke already
    record();
    dirty_ = differs_from_saved();
    return true;
}

std::string StudyController::snapshot() {
    flush();
    // A typing step that closes has just read the study's text: it is the
    // snapshot.  Otherwise an edit made but not reported becomes a step.
    // No changed here: the snapshot is taken inside an edit, which reports
    // itself once it is done.
    if (!close_typing()) record();
    return current();
}

Controller::Snapshot StudyController::snapshot_of(const Records& records) {
    flush();
    if (!close_typing()) record(&records);
    return Snapshot{std::string(), state_};
}

void StudyController::touch_records(const Records& records) {
    if (!close_typing()) record(&records);
    emit changed();
}

void StudyController::structural_records(const Records& records) { touch_records(records); }

bool StudyController::at(const Snapshot& snapshot) {
    if (!snapshot.state) return Controller::at(snapshot);
    return !typing_.open && state_ == snapshot.state;
}

bool StudyController::revert_edit(const Snapshot& snapshot, const Records& records) {
    if (!snapshot.state) return Controller::revert_edit(snapshot, records);
    close_typing();
    // What the edit changed of its records and did not report becomes a
    // step, taken back below with the steps it took itself.
    const bool stepped = state_ != snapshot.state;
    const auto redo = redo_;
    record(&records);
    if (state_ == snapshot.state) return false;   // the edit changed nothing
    // A change of another record that was never reported cannot be told
    // from the edit's own: it stays, as a step of its own, and so does the
    // edit (an undo takes both back) rather than lose it.
    if (record()) return false;
    constexpr size_t LOOK_BACK = 16;
    std::string text = current();
    size_t found = 0;
    for (size_t k = 1; k <= std::min(LOOK_BACK, undo_.size()); ++k) {
        const Delta& d = undo_[undo_.size() - k];
        text = apply(d, text);
        if (d.state == snapshot.state) {
            found = k;
            break;
        }
    }
    if (!found) return false;   // the snapshot is older than the steps kept
    auto restored = store::study_from_json(text);
    for (size_t k = 0; k < found; ++k) {
        undo_bytes_ -= undo_.back().bytes();
        undo_.pop_back();
    }
    // An edit that took no step of its own leaves the redo steps as they were.
    if (!stepped) redo_ = redo;
    seed(*restored, std::move(text));
    state_ = snapshot.state;
    dirty_ = differs_from_saved();
    in_revert_ = true;
    struct Reset { bool& f; ~Reset() { f = false; } } reset{in_revert_};
    replace(std::move(restored));
    return true;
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
        // The step opens on the text of the last step (text_); what this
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
    std::uint64_t to = state_;
    if (current() != snapshot) {
        // The steps the failed edit took are taken back with it: look for the
        // snapshot among the last few states.
        constexpr size_t LOOK_BACK = 16;
        std::string state = current();
        size_t found = 0;
        for (size_t k = 1; k <= std::min(LOOK_BACK, undo_.size()); ++k) {
            state = apply(undo_[undo_.size() - k], state);
            if (state == snapshot) { found = k; break; }
        }
        if (found) {
            to = undo_[undo_.size() - found].state;
            for (size_t k = 0; k < found; ++k) {
                undo_bytes_ -= undo_.back().bytes();
                undo_.pop_back();
            }
        } else {
            // The snapshot is no state of the recent history (an edit changed
            // the study without reporting it first): every step must still
            // turn the state it follows into the one before, so the state left
            // becomes a step of its own.
            Delta d = make_delta(snapshot, current());
            d.state = state_;
            push_undo(std::move(d));
            redo_.clear();
            to = 0;
        }
    }
    seed(*restored, snapshot);
    if (to) state_ = to;
    else new_state();
    dirty_ = differs_from_saved();
    in_revert_ = true;
    struct Reset { bool& f; ~Reset() { f = false; } } reset{in_revert_};
    replace(std::move(restored));
}

void StudyController::step_sent(const SentList& sent) {
    const std::uint64_t before = state_;
    close_typing();
    record();
    if (state_ != before && !undo_.empty())
        undo_.back().sent.insert(undo_.back().sent.end(), sent.begin(), sent.end());
    emit changed();
}

void StudyController::touch_sent(const SentList& sent) { step_sent(sent); }

void StudyController::structural_sent(const SentList& sent) { step_sent(sent); }

Controller::SentList StudyController::sent_by_next(bool redo) {
    flush();
    // As undo() and redo() begin: what was changed and not reported becomes
    // a step, which sent nothing (and drops the redo steps).
    if (!close_typing() && record()) emit changed();
    const std::deque<Delta>& steps = redo ? redo_ : undo_;
    if (steps.empty()) return {};
    SentList sent = steps.back().sent;
    if (published_) add_published(sent, [&] { return store::study_from_json(apply(steps.back(), current())); });
    return sent;
}

void StudyController::published() { published_ = exchange::study_summary(*study_, path_); }

void StudyController::add_published(SentList& sent, const std::function<model::Ptr<model::Study>()>& next) const {
    if (!published_) return;
    const Sent status{QString(), exchange::message_label(QStringLiteral("study.snapshot"))};
    if (std::find(sent.begin(), sent.end(), status) != sent.end()) return;
    if (exchange::alters_published(*published_, exchange::study_summary(*study_, path_),
                                   exchange::study_summary(*next(), path_)))
        sent.push_back(status);
}

void StudyController::undo() {
    flush();
    // An edit that was made but not reported still becomes a step of its own
    // (an open typing step has just read the text: nothing else can be new).
    if (!close_typing() && record()) emit changed();
    if (undo_.empty()) return;
    std::string previous = apply(undo_.back(), current());
    auto restored = store::study_from_json(previous);
    const std::uint64_t to = undo_.back().state;
    SentList sent = std::move(undo_.back().sent);
    // A step whose change the published status holds names it from now on,
    // its redo as its undo.
    add_published(sent, [&] { return restored; });
    undo_bytes_ -= undo_.back().bytes();
    undo_.pop_back();
    Delta d = make_delta(previous, current());
    d.state = state_;
    d.sent = std::move(sent);
    redo_.push_back(std::move(d));
    seed(*restored, std::move(previous));
    state_ = to;
    dirty_ = differs_from_saved();
    replace(std::move(restored));
}

void StudyController::redo() {
    flush();
    close_typing();   // a typing step that changed anything has dropped the redo steps
    if (redo_.empty()) return;
    if (record()) {   // changed since the undo: redo no longer applies
        emit changed();
        return;
    }
    std::string next = apply(redo_.back(), current());
    auto restored = store::study_from_json(next);
    const std::uint64_t to = redo_.back().state;
    SentList sent = std::move(redo_.back().sent);
    add_published(sent, [&] { return restored; });
    redo_.pop_back();
    Delta d = make_delta(next, current());
    d.state = state_;
    d.sent = std::move(sent);
    push_undo(std::move(d));
    seed(*restored, std::move(next));
    state_ = to;
    dirty_ = differs_from_saved();
    replace(std::move(restored));
}

void StudyController::amend_last_step() {
    const auto c = text_.update(*study_);
    if (!c.changed) return;
    text_changed(c.prefix, c.suffix, c.before.size() + c.prefix + c.suffix == current().size());
    const std::string& now = current();
    const std::string old = now.substr(0, c.prefix) + c.before + now.substr(now.size() - c.suffix);
    if (!undo_.empty()) {
        const std::string previous = apply(undo_.back(), old);
        const std::uint64_t to = undo_.back().state;
        SentList sent = std::move(undo_.back().sent);
        undo_bytes_ -= undo_.back().bytes();
        undo_.back() = make_delta(now, previous);
        undo_.back().state = to;
        undo_.back().sent = std::move(sent);
        undo_bytes_ += undo_.back().bytes();
    }
    if (!redo_.empty()) {
        const std::uint64_t to = redo_.back().state;
        SentList sent = std::move(redo_.back().sent);
        redo_.back() = make_delta(now, apply(redo_.back(), old));
        redo_.back().state = to;
        redo_.back().sent = std::move(sent);
    }
    new_state();   // the text changed: a snapshot of the state before no longer holds it
    dirty_ = differs_from_saved();
}

void StudyController::sync_register() { sync_register_known(); }

bool StudyController::sync_register_into(safeguards::Usage& use) {
    sync_register_known(&use);
    return true;
}

bool StudyController::sync_register_known(safeguards::Usage* use) {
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
    }, use);
    if (!changes) return read;
    // An edit made without a report stays a step of its own: the study's
    // text before the sync is read with the register put back for a moment.
    s.safeguards.swap(held);
    s.counters.swap(counters);
    record();
    s.safeguards.swap(held);
    s.counters.swap(counters);
    amend_last_step();
    emit changed();
    return true;
}

void StudyController::save(const QString& note) {
    if (!today_copy_.isEmpty()) {
        save_as(today_copy_, note.isEmpty() ? QStringLiteral("Daily working copy") : note);
        return;
    }
    if (path_.isEmpty())
        throw hzn::InvalidValue(QStringLiteral("The study has not been saved yet: choose a file with Save as…"));
    if (read_only_)
        throw hzn::InvalidValue(QStringLiteral("This study is open read-only: use Save as… to keep a copy."));
    if (!sync_register_known() && record()) emit changed();
    store::save_study_file(path_, *study_, record_, note);
    mark_saved();
    dirty_ = false;
    record_changed_ = false;
    file_replies(*this, *study_);   // the replies the saved study records leave the inbox
    emit saved();
}

void StudyController::save_as(const QString& path, const QString& note) {
    if (path.isEmpty()) throw hzn::InvalidValue(QStringLiteral("No file name was given."));
    if (!sync_register_known() && record()) emit changed();
    store::FileRecord record = record_;   // a failed write leaves the record as it was
    store::save_study_file(path, *study_, record, note);
    record_ = std::move(record);
    path_ = path;
    today_copy_.clear();
    read_only_ = false;
    mark_saved();
    dirty_ = false;
    record_changed_ = false;
    file_replies(*this, *study_);
    emit saved();
}

void StudyController::set_document(model::Ptr<model::Study> study, const QString& path, store::FileRecord record,
                                   bool modified) {
    if (!study) study = study::new_study();
    path_ = path;
    today_copy_.clear();
    opened_step_ = daily::Step::keep;
    published_.reset();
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
    text_.adopt(std::string());
    (void)text_.update(*study);
    new_state();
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
    const QDate day = daily::today();
    const daily::Step step = daily::on_open(*f.study, f.file, path, day);
    set_document(f.study, path, std::move(f.file), !messages.isEmpty());
    // What killed imports left half copied; the project folder may be a
    // slow share, so the window keeps painting meanwhile.
    waiting::run([&] { drawings::remove_import_leftovers(*study_, path_); });
    opened_step_ = step;
    if (step == daily::Step::start) start_today_copy(day);
    return messages;
}

void StudyController::start_today_copy(const QDate& day) {
    if (path_.isEmpty()) return;
    today_copy_ = daily::today_copy_path(path_, day);
}

}  // namespace hzn::ui::controller
