#pragma once
// The study controller of the application: owns the open study, its file and
// file record, and undo and redo over snapshots of the study's JSON text.
#include "hzn/daily.h"
#include "hzn/exchange.h"
#include "hzn/store.h"
#include "hzn/ui/host.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hzn::ui::controller {

class StudyController : public Controller {
    Q_OBJECT
public:
    // Undo keeps at least MIN_UNDO steps, at most MAX_UNDO; beyond the
    // minimum, the oldest steps go once the kept steps take more than
    // UNDO_BUDGET bytes.  A step keeps only the part of the study's text that
    // differs from its neighbour, compressed when it is large.
    static constexpr int MIN_UNDO = 100;
    static constexpr int MAX_UNDO = 500;
    static constexpr qsizetype UNDO_BUDGET = 128LL * 1024 * 1024;
    // Keystrokes in one field this close together (ms) extend one undo step.
    static constexpr qint64 TYPING_GAP_MS = 1500;

    explicit StudyController(QObject* parent = nullptr);
    ~StudyController() override;

    model::Ptr<model::Study> study() const override { return study_; }
    QString path() const override { return path_; }
    bool read_only() const override { return read_only_; }
    void set_read_only(bool flag) { read_only_ = flag; }
    QString session_id() const override { return session_id_; }
    void set_session_id(const QString& id) override { session_id_ = id; }
    store::FileRecord* file() override { return &record_; }

    void touch() override;
    // Consecutive touches from the same field of the same record, with no
    // other edit between them and less than TYPING_GAP_MS apart, make one
    // undo step.  While that step is open a touch does not read the study's
    // text: the step's text is taken when it closes (another edit, leaving
    // the field, undo, redo, a snapshot, a save).
    void touch(const TouchSource& source) override;
    void before_touch(const TouchSource& source) override;
    void end_typing() override;
    void structural() override;
    // As the controller's, and a change made but not reported yet becomes an
    // undo step of its own first, so that a revert to the snapshot keeps it.
    std::string snapshot() override;
    void revert(const std::string& snapshot) override;
    // An edit of a few records: the snapshot is the number of the state,
    // the undo step reads those records alone, and a refused edit goes back
    // through the undo steps it took.  A change of other records that was
    // not reported becomes a step of its own at the next edit that reads
    // the whole study (structural(), touch(), undo, redo, a snapshot(), a
    // save); a refused edit that finds one keeps it, and its own changes
    // too, as undo steps, rather than lose it.
    Snapshot snapshot_of(const Records& records) override;
    void touch_records(const Records& records) override;
    void structural_records(const Records& records) override;
    bool revert_edit(const Snapshot& snapshot, const Records& records) override;
    bool at(const Snapshot& snapshot) override;
    void undo() override;
    void redo() override;
    // The messages go with the step the edit makes (an open typing step that
    // this edit closes included, since it holds the edit's changes too).
    void touch_sent(const SentList& sent) override;
    void structural_sent(const SentList& sent) override;
    SentList sent_by_next(bool redo) override;
    void published() override;
    bool can_undo() const override { return !undo_.empty() || typing_.open; }
    bool can_redo() const override { return !redo_.empty() && !typing_.open; }
    // Commits pending edits and runs safeguards::sync; what it changes joins
    // the last undo step (an edit not reported yet becomes a step first,
    // with the sync in it).  Save, Save
    // as and every export run it, so that the file and the exports carry the
    // register that reopening the file gives.
    void sync_register() override;
    // The same, with the use of every unique safeguard made in the sync's walk.
    bool sync_register_into(safeguards::Usage& use) override;
    void save(const QString& note = QString()) override;
    bool modified() const override;
    void file_changed() override;

    // Replaces the open study by a new blank one (never saved, no record).
    void new_document(const QString& title = QString());
    // Puts a study in place as the open document, with its path ("" for
    // none) and file record; undo and redo start empty; reloaded follows.
    void set_document(model::Ptr<model::Study> study, const QString& path, store::FileRecord record,
                      bool modified = false);
    // Opens a study file: reads it, repairs and normalises the study and puts
    // it in place.  Returns the repair messages (empty: nothing was mended).
    // A file that cannot be read or is not a study file is refused (FileError,
    // InvalidValue) and the open study stays as it was.
    QStringList open(const QString& path);
    // Saves to another file; on success that file becomes the study's path.
    void save_as(const QString& path, const QString& note = QString());

    // Daily working copies.  What opening the study's file called for
    // (daily::on_open on the day it was opened): keep for a study put in
    // place any other way.  In the mode "always" open() has started today's
    // copy already; "ask" is the caller's to ask.
    daily::Step opened_step() const { return opened_step_; }
    // From now on save() writes the copy of the study's file for `day` (named
    // as daily::today_copy_path names it; the day a question named it, so an
    // answer after midnight keeps that name) and goes on in it; the file
    // opened stays as it is.  Nothing for a study without a file.  Save as,
    // and putting another study in place, end it.
    void start_today_copy(const QDate& day);
    bool today_copy_started() const { return !today_copy_.isEmpty(); }
    // The file the next save() writes: today's copy once started, else path().
    QString save_path() const override { return today_copy_.isEmpty() ? path_ : today_copy_; }

    // Counts the studies put in place (New, Open, a template, the demo): it
    // changes with set_document, never with undo, redo or revert.
    int document() const { return document_; }

    // True while revert() replaces the study (its reloaded is then emitted
    // from inside the caller's edit).
    bool in_revert() const { return in_revert_; }

    // The steps that Undo can take back, an open typing step included.
    int undo_steps() const { return int(undo_.size()) + (typing_.open ? 1 : 0); }
    int redo_steps() const { return int(redo_.size()); }
    qsizetype undo_bytes() const { return undo_bytes_; }

    // The monotonic clock (ms) the typing steps are timed with; tests set
    // their own.
    void set_clock(std::function<qint64()> clock) { clock_ = std::move(clock); }

signals:
    void saved();           // the study was written to path()

public:
    // One undo or redo step: turns the text of one state into the text of
    // its neighbour (what lies between their common start and common end).
    struct Delta {
        size_t prefix = 0;       // bytes the two texts share at the start
        size_t suffix = 0;       // bytes they share at the end
        QByteArray middle;       // the neighbour's bytes between them
        bool packed = false;     // middle is compressed
        std::uint64_t state = 0; // the number of the state it leads to
        // The messages to the flows of the edit this step takes back (undo)
        // or makes again (redo).
        SentList sent;
        qsizetype bytes() const { return middle.size() + qsizetype(sizeof(Delta)); }
    };
    // The delta that turns `from` into `to`, and its application.
    static Delta make_delta(const std::string& from, const std::string& to);
    static std::string apply(const Delta& d, const std::string& from);

private:
    void step();
    // touch() and structural() with the messages sent.
    void step_sent(const SentList& sent);
    // Adds the published status to what a step sent when taking it (to the
    // study `next` gives) changes a value the status holds as published.
    void add_published(SentList& sent, const std::function<model::Ptr<model::Study>()>& next) const;
    // Closes an open typing step: its text is taken now.  True when one was open.
    bool close_typing();
    // True when a touch from source now extends the open typing step.
    bool extends(const TouchSource& source, qint64 now) const;
    // Brings the kept text up to the study (up to the records of `chain`
    // alone, when given); when it changed, that is a step.
    bool record(const Records* chain = nullptr);
    // The kept text is another state from now on.
    void new_state() { state_ = ++states_; }
    // The delta that turns the text after `c` back into the text before it.
    Delta back_delta(const store::StudyText::Change& c) const;
    // Puts `text` in place as the last step's text for the study `study`
    // (read from it): the records are new, so the kept text is written afresh.
    void seed(const model::Study& study, std::string text);
    const std::string& current() const { return text_.text(); }
    void replace(model::Ptr<model::Study> study);
    void trim();
    void push_undo(Delta d);
    // Brings the kept text up to the study, as part of the last step: undo
    // goes back past it to the state before that step, redo on from it.
    void amend_last_step();
    // sync_register(); true when the last step's text is then known to be
    // the study's (a typing step closed, or the register changed).
    // With `use`, the worksheet's use of every unique safeguard goes there.
    bool sync_register_known(safeguards::Usage* use = nullptr);
    // The text as of the last step is the saved one from now on.
    void mark_saved();
    bool differs_from_saved() const;
    // The kept text changed between its first `prefix` and last `suffix`
    // bytes: the hashes of the blocks there (all after, when its length
    // changed) are taken again when next asked for.
    void text_changed(size_t prefix, size_t suffix, bool same_size);

    model::Ptr<model::Study> study_;
    QString path_;
    QString today_copy_;           // the file save() writes instead of path_, when started
    daily::Step opened_step_ = daily::Step::keep;
    // The study's status as last published in this document (published()).
    std::optional<hzn::json> published_;
    store::FileRecord record_;
    bool read_only_ = false;
    QString session_id_;
    store::StudyText text_;        // the study's text as of the last step
    // The text as last saved, opened or created, by the hashes of its blocks
    // of TEXT_BLOCK bytes, and its length; the same hashes of the kept text
    // where they are known.
    static constexpr size_t TEXT_BLOCK = size_t(1) << 16;
    std::vector<size_t> saved_blocks_;
    size_t saved_size_ = 0;
    mutable std::vector<size_t> blocks_;
    mutable std::vector<char> known_;
    bool dirty_ = false;
    bool record_changed_ = false;  // the file record changed since the last save
    std::deque<Delta> undo_;       // each turns a state into the one before; oldest first
    std::deque<Delta> redo_;       // each turns a state into the one after
    qsizetype undo_bytes_ = 0;
    bool in_revert_ = false;
    int document_ = 0;
    // The number of the kept text's state: each step, undo, redo and revert
    // leads to a state with a number of its own, or back to its number.
    std::uint64_t state_ = 0, states_ = 0;
    struct Typing {
        bool open = false;
        const void* record = nullptr;
        QString field;
        qint64 last = 0;   // clock_ at the last keystroke
    } typing_;
    std::function<qint64()> clock_;
};

}  // namespace hzn::ui::controller
