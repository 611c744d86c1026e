/*
 * Marks unrecognised words in text editors and corrects them from a context menu or in a dialog
 * that steps through the study's texts. A highlighter on the editor's document asks the service
 * for the marks of a block; the service caches them by text and takes in the study's words when
 * the speller is next needed after a change. The dialog uses the same speller and keeps its
 * position as an index into a list of texts plus an offset in the current one. The speller counts
 * code points and Qt counts UTF-16 units, so offsets are converted between the two. run_spell()
 * does nothing until install() has created the service.
 */
#include "hzn/ui/spell_panel.h"

#include "core/errors.h"
#include "hzn/lists.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace hzn::ui::spell_panel {

namespace {

// The two editor classes share no base that offers document(), so both are tried. A null editor or
// any other widget gives nullptr, which callers take as "cannot be spell-checked".
QTextDocument* document_of(QWidget* editor) {
    if (auto* p = qobject_cast<QPlainTextEdit*>(editor)) return p->document();
    if (auto* t = qobject_cast<QTextEdit*>(editor)) return t->document();
    return nullptr;
}

// Object name given to the highlighters; highlighter_of() looks for it among the document's direct
// children.
const char* const MARK = "_spell";

}  // namespace

// ---------------------------------------------------------------- highlighter

Highlighter::Highlighter(QTextDocument* doc, SpellService* service_) : QSyntaxHighlighter(doc), service(service_) {
    setObjectName(MARK);
    fmt.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    fmt.setUnderlineColor(QColor("#dc2626"));
}

// Qt calls this for a block when its text changes or on rehighlight(). setFormat() counts UTF-16
// units, the unit block_marks() returns.
void Highlighter::highlightBlock(const QString& text) {
    if (!service) return;
    for (const auto& [start, length] : service->block_marks(text)) setFormat(start, length, fmt);
}

// ---------------------------------------------------------------- service

SpellService::SpellService(host::Host* main_, std::unique_ptr<spell::Speller> speller, QObject* parent)
    : QObject(parent), main(main_), speller_(std::move(speller)) {
    // A replaced study brings other words. The slot merely marks them as stale; ready() reads them
    // when the speller is next used.
    if (main && main->ctl()) connect(main->ctl(), &host::Controller::reloaded, this, &SpellService::invalidate);
}

// Costs nothing by itself, so it can hang on a signal that fires at each edit: ten changes in a
// row lead to one reading of the study's words.
void SpellService::invalidate() { _dirty = true; }

// Built on first use, hence the mutable member behind a const method. It starts without study
// words; ready() adds those, so code that checks text goes through ready() and not through here.
spell::Speller& SpellService::speller() const {
    if (!speller_) speller_ = std::make_unique<spell::Speller>(QStringList(), spell::load_personal());
    return *speller_;
}

// The reference points into the cache and holds until the next call, which may clear the table or
// move its entries. Copy the marks if they must outlive that.
const QVector<QPair<int, int>>& SpellService::block_marks(const QString& text) {
    // Bounds what the texts of many editors may hold; they are worked out again at need.
    constexpr qsizetype MAX_BLOCKS = 4096;
    // Comes before the generation is compared, so that stale study words are replaced first and
    // the marks are worked out with the current ones.
    spell::Speller& sp = ready();
    // The table is dropped whole, either because the speller's words changed or because it is
    // full. The check precedes the insert, so it holds at most 4096 texts.
    if (sp.generation() != _blocks_generation || _blocks.size() >= MAX_BLOCKS) {
        _blocks.clear();
        _blocks_generation = sp.generation();
    }
    if (auto it = _blocks.constFind(text); it != _blocks.constEnd()) return *it;
    QVector<QPair<int, int>> marks;
    for (const auto& e : sp.errors(text)) {
        // A character beyond the basic plane is one code point but two UTF-16 units. If an emoji
        // and a space precede a flagged "teh", the speller's 2 to 5 becomes 3 to 6 here and is
        // stored as (3, 3).
        const int s = spell::cp_to_utf16(text, e.start);
        const int t = spell::cp_to_utf16(text, e.end);
        marks.append({s, t - s});
    }
    return *_blocks.insert(text, std::move(marks));
}

// Brings the study's words up to date if anything was invalidated since the last call, and
// otherwise just returns the speller.
spell::Speller& SpellService::ready() {
    if (_dirty) {
        auto* ctl = main ? main->ctl() : nullptr;
        const auto study = ctl ? ctl->study() : nullptr;
        // Without a study an empty list is set, so the words of a study that was closed do not
        // linger.
        speller().set_extra(study ? spell::study_words(*study) : QStringList());
        _dirty = false;
    }
    return speller();
}

// The word goes into the speller before the file is written. If saving fails, the word still
// counts in this run and the user gets a status message instead of an error.
void SpellService::add_personal(const QString& word) {
    speller().add(word);
    try {
        spell::save_personal(speller().personal);
    } catch (const hzn::Error& e) {
        if (main && main->ctl())
            emit main->ctl()->status(QStringLiteral("Could not save the personal dictionary: ") + QString::fromUtf8(e.what()));
    }
    rehighlight();
}

// Adds the word to the study's own "spelling" list, which is edited in place through the
// reference. With no study open nothing is stored, but the editors are still marked again.
void SpellService::add_study(const QString& word) {
    auto* ctl = main ? main->ctl() : nullptr;
    if (ctl && ctl->study()) {
        QStringList& list = lists::editable_list(*ctl->study(), QStringLiteral("spelling"));
        const QString low = word.toLower();
        bool held = false;
        // Case is disregarded: if the list holds "Flare", adding "FLARE" changes nothing and the
        // study is not touched.
        for (const QString& e : list)
            if (e.toLower() == low) held = true;
        if (!held) {
            list << word;
            ctl->touch();
        }
    }
    // Must come before rehighlight(): the highlighters reach ready() through block_marks(), and it
    // reads the study's list again only when marked stale.
    invalidate();
    rehighlight();
}

void SpellService::ignore(const QString& word) {
    speller().ignore(word);
    rehighlight();
}

// A highlighter dies with its document, which turns its QPointer null. The list is rebuilt from
// the live ones, so closed editors do not pile up.
void SpellService::rehighlight() {
    QList<QPointer<Highlighter>> kept;
    for (const auto& h : _highlighters)
        if (h) {
            h->rehighlight();
            kept << h;
        }
    _highlighters = kept;
}

Highlighter* SpellService::highlighter_of(QWidget* editor) const {
    QTextDocument* doc = document_of(editor);
    if (!doc) return nullptr;
    // The owner is compared as well as the name, so another service's highlighter on the same
    // document does not count as this one's.
    for (auto* h : doc->findChildren<Highlighter*>(MARK, Qt::FindDirectChildrenOnly))
        if (h->service == this) return h;
    return nullptr;
}

// Returns nullptr when there is no dictionary, no editor or no document. Asking available() builds
// the speller, so the first attach pays for loading the word list.
QObject* SpellService::attach(QWidget* editor) {
    if (!available() || !editor) return nullptr;
    QTextDocument* doc = document_of(editor);
    if (!doc) return nullptr;
    // A second attach returns the highlighter already there. Going on would underline twice and
    // connect the menu twice, opening two menus for one click.
    if (Highlighter* h = highlighter_of(editor)) return h;
    auto* h = new Highlighter(doc, this);
    // Qt emits customContextMenuRequested only under this policy; otherwise the editor would show
    // its standard menu by itself.
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    QPointer<QWidget> ed(editor);
    connect(editor, &QWidget::customContextMenuRequested, this, [this, ed](const QPoint& pos) {
        if (ed) guard::run(QStringLiteral("Spelling"), [&] { _menu(ed, pos); }, main ? main->ctl() : nullptr, ed);
    });
    _highlighters << QPointer<Highlighter>(h);
    return h;
}

// findChildren() looks below the widget and not at the widget itself, so an editor passed here
// directly is not attached; use attach() for that.
void SpellService::attach_all(QWidget* widget) {
    if (!widget) return;
    for (auto* p : widget->findChildren<QPlainTextEdit*>())
        if (!p->isReadOnly()) attach(p);
    for (auto* t : widget->findChildren<QTextEdit*>())
        if (!t->isReadOnly()) attach(t);
}

std::pair<std::optional<QTextCursor>, QString> SpellService::word_at(QWidget* editor, const QPoint& pos) {
    QTextCursor c;
    if (auto* p = qobject_cast<QPlainTextEdit*>(editor)) c = p->cursorForPosition(pos);
    else if (auto* t = qobject_cast<QTextEdit*>(editor)) c = t->cursorForPosition(pos);
    else return {std::nullopt, QString()};
    return word_at_position(editor, c.position());
}

// Checks the whole block again and picks the error that covers the position. Without a document, a
// block or a matching error, the cursor is empty and so is the word.
std::pair<std::optional<QTextCursor>, QString> SpellService::word_at_position(QWidget* editor, int doc_pos) {
    QTextDocument* doc = document_of(editor);
    if (!doc) return {std::nullopt, QString()};
    const QTextBlock block = doc->findBlock(doc_pos);
    if (!block.isValid()) return {std::nullopt, QString()};
    const QString text = block.text();
    const int offset = spell::utf16_to_cp(text, doc_pos - block.position());
    for (const auto& e : ready().errors(text)) {
        // Both ends count, so a cursor just behind the last letter still finds the word: for a
        // word from 4 to 7, offsets 4 to 7 all match.
        if (e.start <= offset && offset <= e.end) {
            QTextCursor c(doc);
            // Cursor positions run through the whole document, so the block's start is added. The
            // first call sets the anchor and the second moves the other end, which leaves the word
            // selected.
            c.setPosition(block.position() + spell::cp_to_utf16(text, e.start));
            c.setPosition(block.position() + spell::cp_to_utf16(text, e.end), QTextCursor::KeepAnchor);
            return {c, e.word};
        }
    }
    return {std::nullopt, QString()};
}

QMenu* SpellService::build_menu(QWidget* editor, const QPoint& pos) {
    int doc_pos = -1;
    if (auto* p = qobject_cast<QPlainTextEdit*>(editor)) doc_pos = p->cursorForPosition(pos).position();
    else if (auto* t = qobject_cast<QTextEdit*>(editor)) doc_pos = t->cursorForPosition(pos).position();
    return build_menu_at(editor, pos, doc_pos);
}

// Extends the editor's standard menu. If the position is negative or not on an unrecognised word,
// the standard menu comes back unchanged; nullptr means the widget is neither kind of text editor.
QMenu* SpellService::build_menu_at(QWidget* editor, const QPoint& pos, int doc_pos) {
    QMenu* menu = nullptr;
    if (auto* p = qobject_cast<QPlainTextEdit*>(editor)) menu = p->createStandardContextMenu(pos);
    else if (auto* t = qobject_cast<QTextEdit*>(editor)) menu = t->createStandardContextMenu(pos);
    if (!menu) return nullptr;
    auto [cursor, word] = doc_pos >= 0 ? word_at_position(editor, doc_pos)
                                       : std::pair<std::optional<QTextCursor>, QString>{};
    if (!cursor || word.isEmpty()) return menu;
    // Taken before anything is added, because the first standard entry is the point in front of
    // which the spelling entries go.
    const QList<QAction*> standard = menu->actions();
    QAction* first = standard.isEmpty() ? nullptr : standard.first();
    QList<QAction*> added;
    // speller() is enough here, as word_at_position() has just gone through ready().
    const QStringList sugg = speller().suggest(word);
    // A suggestion is written only into the editor it was offered for, and
    // only while its text is what it was when the menu opened.
    QPointer<QWidget> ed(editor);
    QPointer<QTextDocument> doc(document_of(editor));
    const QString text_then = doc ? doc->toPlainText() : QString();
    const QTextCursor word_cursor = *cursor;
    for (const QString& s : sugg) {
        auto* a = new QAction(s, menu);
        QFont f = a->font();
        f.setBold(true);
        a->setFont(f);
        connect(a, &QAction::triggered, editor,
                guard::wrap(QStringLiteral("Spelling"), [ed, doc, text_then, word_cursor, s](bool) {
                    if (!ed || !doc || document_of(ed) != doc || doc->toPlainText() != text_then) return;
                    QTextCursor c = word_cursor;
                    // The cursor still selects the word, so inserting replaces it. It is a copy
                    // because the captured cursor is const.
                    c.insertText(s);
                }, main ? main->ctl() : nullptr, editor));
        added << a;
    }
    if (sugg.isEmpty()) {
        auto* a = new QAction(QStringLiteral("(no suggestions)"), menu);
        a->setEnabled(false);
        added << a;
    }
    // Each entry runs inside the guard on its own: it is triggered from the
    // menu's event loop, which no exception may cross.
    Controller* ctl = main ? main->ctl() : nullptr;
    const QString unknown = word;
    // Makes one dictionary command. The word is captured by value, since the cursor and word of
    // this call are gone by the time the entry is triggered.
    auto entry = [this, menu, ctl, editor, unknown](const QString& text, void (SpellService::*fn)(const QString&)) {
        auto* a = new QAction(text, menu);
        connect(a, &QAction::triggered, this,
                guard::wrap_edit(QStringLiteral("Spelling"), [this, fn, unknown](bool) { (this->*fn)(unknown); },
                                 ctl, editor));
        return a;
    };
    QAction* add_me = entry(QStringLiteral("Add \u201c") + word + QStringLiteral("\u201d to my dictionary"),
                            &SpellService::add_personal);
    QAction* add_st = entry(QStringLiteral("Add to the study dictionary"), &SpellService::add_study);
    QAction* ign = entry(QStringLiteral("Ignore"), &SpellService::ignore);
    added << add_me << add_st << ign;
    // The result from top to bottom: suggestions, the three dictionary commands, a separator, then
    // the standard entries.
    if (first) {
        menu->insertActions(first, added);
        menu->insertSeparator(first);
    } else {
        menu->addActions(added);
        menu->addSeparator();
    }
    return menu;
}

// exec() runs its own event loop, in which the editor can be destroyed and take the menu, its
// child, with it. The QPointer shows that, and release() then prevents a second delete.
void SpellService::_menu(QWidget* editor, const QPoint& pos) {
    std::unique_ptr<QMenu> menu(build_menu(editor, pos));
    if (!menu) return;
    QPointer<QMenu> guard_menu(menu.get());
    menu->exec(editor->mapToGlobal(pos));
    if (!guard_menu) menu.release();
}

// ---------------------------------------------------------------- dialog

SpellDialog::SpellDialog(host::Host* main_, SpellService* service_, QWidget* parent)
    : QDialog(parent ? parent : (main_ ? main_->window_widget() : nullptr)), main(main_), service(service_) {
    setWindowTitle(QStringLiteral("Spelling"));
    setMinimumWidth(520);
    auto* lay = new QVBoxLayout(this);
    where = new QLabel(this);
    where->setWordWrap(true);
    where->setObjectName(QStringLiteral("muted"));
    lay->addWidget(where);
    lay->addWidget(new QLabel(QStringLiteral("Not in the dictionary:"), this));
    text = new QPlainTextEdit(this);
    text->setMaximumHeight(90);
    lay->addWidget(text);
    lay->addWidget(new QLabel(QStringLiteral("Suggestions:"), this));
    auto* row = new QHBoxLayout;
    sugg = new QListWidget(this);
    row->addWidget(sugg, 1);
    auto* col = new QVBoxLayout;
    // An empty key stands for a gap in the column. The other keys index the buttons map, which the
    // connections below and _show() read, so a renamed key must change there too.
    const std::vector<std::pair<QString, QString>> keys = {
        {"ignore", "Ignore once"}, {"ignore_all", "Ignore all"}, {"add", "Add to my dictionary"},
        {"add_study", "Add to study dictionary"}, {"", ""}, {"change", "Change"}, {"change_all", "Change all"},
        {"", ""}, {"close", "Close"}};
    for (const auto& [key, label] : keys) {
        if (key.isEmpty()) {
            col->addSpacing(8);
            continue;
        }
        auto* b = new QPushButton(label, this);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one of them.
        b->setAutoDefault(false);
        buttons.insert(key, b);
        col->addWidget(b);
    }
    col->addStretch(1);
    row->addLayout(col);
    lay->addLayout(row);

    auto* ctl = main ? main->ctl() : nullptr;
    // The buttons that write the study run on a snapshot of it: a failure
    // takes the study back whole (and the run stops, the study being replaced).
    auto on = [this, ctl](const QString& key, auto fn, bool edits) {
        auto handler = [this, fn](bool) { (this->*fn)(); };
        if (edits)
            connect(buttons[key], &QPushButton::clicked, this,
                    guard::wrap_edit(QStringLiteral("Spelling"), handler, ctl, this));
        else
            connect(buttons[key], &QPushButton::clicked, this,
                    guard::wrap(QStringLiteral("Spelling"), handler, ctl, this));
    };
    on("ignore", &SpellDialog::ignore_once, false);
    on("ignore_all", &SpellDialog::ignore_all, false);
    on("add", &SpellDialog::add_personal, false);
    on("add_study", &SpellDialog::add_study, true);
    on("change", &SpellDialog::change, true);
    on("change_all", &SpellDialog::change_all, true);
    connect(buttons["close"], &QPushButton::clicked, this, &QDialog::reject);
    // change() takes the list's current row, which the double click has set, but text edited in
    // the box takes precedence over it.
    connect(sugg, &QListWidget::itemDoubleClicked, this,
            guard::wrap_edit(QStringLiteral("Spelling"), [this](QListWidgetItem*) { change(); }, ctl, this));

    speller = &service->ready();
    // The method on the worksheet is checked first and the rest keep their fixed order: with
    // "whatif" current the order is whatif, hazop, hazid. Without a worksheet it starts at hazop.
    QString first = QStringLiteral("hazop");
    if (SpellSheet* s = sheet()) first = s->current_method();
    QStringList order{first};
    for (const QString& m : {QStringLiteral("hazop"), QStringLiteral("whatif"), QStringLiteral("hazid")})
        if (m != first) order << m;
    places = spell::places(ctl ? ctl->study() : nullptr, order);
    _shown.clear();
    // The places belong to the study open now, so the run cannot go on once that study is
    // replaced.
    if (ctl) reloaded_ = connect(ctl, &host::Controller::reloaded, this, [this] { _study_replaced(); });
    setModal(true);
    i = 0;
    offset = 0;
    current.reset();
    changed = 0;
}

SpellDialog::~SpellDialog() { disconnect(reloaded_); }

SpellSheet* SpellDialog::sheet() const {
    return main ? dynamic_cast<SpellSheet*>(main->page(QStringLiteral("worksheet"))) : nullptr;
}

// True means that a first error is on display and the caller should show the dialog. Otherwise the
// user has already been told why, and the dialog can be discarded.
bool SpellDialog::start() {
    if (!service->available()) {
        prompt::information(main ? main->window_widget() : nullptr, QStringLiteral("Spelling"),
                            QStringLiteral("The spelling dictionary is not installed with this copy (package ") +
                                spell::WORD_LIST_PACKAGE + QStringLiteral(")."));
        return false;
    }
    if (next_error()) return true;
    if (main && main->ctl()) emit main->ctl()->status(QStringLiteral("Spelling check complete: nothing to correct."));
    return false;
}

// Searches from (i, offset) onwards and leaves both there when it finds an error. Each text is
// fetched again, so changes made meanwhile are seen. At the end current is empty, which is what
// the commands test before they use places[i].
bool SpellDialog::next_error() {
    while (i < int(places.size())) {
        const spell::Place& p = places[size_t(i)];
        const QString t = p.get();
        for (const auto& e : speller->errors(t)) {
            // Skips what was dealt with: after ignoring a word from 4 to 7 the offset is 7, and an
            // error starting at 8 is the next one shown.
            if (e.start >= offset) {
                current = e;
                _show(p, t);
                return true;
            }
        }
        ++i;
        offset = 0;
    }
    current.reset();
    return false;
}

// Needs current to be set. _shown keeps the text as fetched; _replacement() and pending_changes()
// compare the box with it to tell whether the user typed.
void SpellDialog::_show(const spell::Place& p, const QString& t) {
    _shown = t;
    where->setText(p.where);
    text->setPlainText(t);
    QTextCursor c = text->textCursor();
    c.setPosition(spell::cp_to_utf16(t, current->start));
    c.setPosition(spell::cp_to_utf16(t, current->end), QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    sugg->clear();
    const QStringList s = speller->suggest(current->word);
    sugg->addItems(s);
    if (!s.isEmpty()) sugg->setCurrentRow(0);
    buttons["change"]->setEnabled(true);
    if (main && main->stack()) {
        QWidget* ws = main->built_page(QStringLiteral("worksheet"));
        // Follows the error in the worksheet only while that page is in front; the dialog does not
        // switch pages during a run.
        if (ws && main->stack()->currentWidget() == ws)
            if (SpellSheet* sh = sheet()) sh->focus_cell(p.record_id, p.column);
    }
}

void SpellDialog::_advance() {
    if (!next_error()) {
        if (main && main->ctl())
            emit main->ctl()->status(QStringLiteral("Spelling check complete: ") + QString::number(changed) +
                                     QStringLiteral(" change(s)."));
        accept();
    }
}

// Steps past this one occurrence; the same word further on is reported again.
void SpellDialog::ignore_once() {
    if (!current) return;
    offset = current->end;
    _advance();
}

// The offset stays put, since the speller is now expected to pass over the word by itself.
void SpellDialog::ignore_all() {
    if (!current) return;
    service->ignore(current->word);
    _advance();
}

void SpellDialog::add_personal() {
    if (!current) return;
    service->add_personal(current->word);
    _advance();
}

void SpellDialog::add_study() {
    if (!current) return;
    service->add_study(current->word);
    // The dialog asks the speller directly and not through the service, so the study's words have
    // to be brought up to date before the search goes on.
    speller = &service->ready();
    _advance();
}

// First the suggestion for the one word, second the whole edited text; at most one is set. Typed
// text wins over a selected suggestion, and both are empty if there is neither.
std::pair<std::optional<QString>, std::optional<QString>> SpellDialog::_replacement() const {
    const QString typed = text->toPlainText();
    if (typed != _shown) return {std::nullopt, typed};
    if (QListWidgetItem* it = sugg->currentItem()) return {it->text(), std::nullopt};
    return {std::nullopt, std::nullopt};
}

// A value the study refuses is reported and gives false. The count goes up once per text written,
// however many words changed in it. Pass touch as false when the caller marks the change itself.
bool SpellDialog::_commit(const spell::Place& p, const QString& new_text, bool touch) {
    try {
        p.set(new_text);
    } catch (const hzn::InvalidValue& e) {
        prompt::warning(this, QStringLiteral("Not accepted"), QString::fromUtf8(e.what()));
        return false;
    }
    ++changed;
    if (touch && main && main->ctl()) main->ctl()->touch();
    return true;
}

void SpellDialog::change() {
    if (!current) return;
    auto [nw, typed] = _replacement();
    const spell::Place& p = places[size_t(i)];
    if (typed) {
        // The whole text was rewritten, so old offsets mean nothing and it is checked again from
        // its start.
        if (_commit(p, *typed)) offset = 0;
        _refresh();
        _advance();
        return;
    }
    if (!nw || nw->isEmpty()) return;
    // A copy, because current is overwritten as the search moves on.
    const auto [start, end, word] = *current;
    // The search resumes behind the new word, which is not checked itself: "valve" put in at 4
    // gives offset 9.
    if (_commit(p, spell::replace_word(p.get(), start, end, *nw))) offset = start + spell::cp_length(*nw);
    _refresh();
    _advance();
}

void SpellDialog::change_all() {
    if (!current) return;
    auto [nw, typed] = _replacement();
    // Typed text replaces one whole text and cannot be applied to others, so that case is left to
    // change(), as is the case with nothing to put in.
    if (typed || !nw || nw->isEmpty()) {
        change();
        return;
    }
    const QString word = current->word;
    bool any = false;
    // Starts at the current text; those already passed are left alone. Unaffected texts are
    // skipped, and a refused one does not stop the rest.
    for (size_t k = size_t(i); k < places.size(); ++k) {
        const spell::Place& p = places[k];
        const QString old = p.get();
        const QString t = spell::replace_all(old, word, *nw);
        if (t != old && _commit(p, t, false)) any = true;
    }
    // One undo step for the whole action.
    if (any && main && main->ctl()) main->ctl()->touch();
    offset = current->start;
    _refresh();
    _advance();
}

void SpellDialog::_refresh() {
    if (SpellSheet* s = sheet()) s->rebuild();
}

bool SpellDialog::pending_changes() const { return current.has_value() && text->toPlainText() != _shown; }

// Writes what was typed without moving on to another error, and does nothing if the box is
// unchanged.
void SpellDialog::apply_pending() {
    if (pending_changes()) _commit(places[size_t(i)], text->toPlainText());
}

// Disconnects first, so the run is stopped once. The texts listed in places were those of the
// study that is gone.
void SpellDialog::_study_replaced() {
    disconnect(reloaded_);
    if (isVisible()) {
        if (main && main->ctl())
            emit main->ctl()->status(QStringLiteral(
                "Spelling check stopped: the study was replaced (undo or another file). Press F7 to start again."));
        reject();
    }
}

// ---------------------------------------------------------------- command

void run_spell(host::Host& main) {
    auto* service = qobject_cast<SpellService*>(main.spell.data());
    if (!service) return;
    // Edits still open in a cell must be in the study before the dialog collects its texts.
    if (main.ctl()) main.ctl()->flush();
    QWidget* ws = main.page(QStringLiteral("worksheet"));
    if (!main.stack() || !ws || main.stack()->currentWidget() != ws) main.go(QStringLiteral("worksheet"));
    auto dlg = std::make_unique<SpellDialog>(&main, service);
    if (!dlg->start()) return;
    // Only one dialog is kept. The old one goes through deleteLater(), so it is not destroyed in
    // the middle of an event of its own.
    if (QObject* old = main._spell_dialog.data()) old->deleteLater();
    main._spell_dialog = dlg.get();
    // From here the dialog belongs to its parent window. show() returns at once although the
    // dialog is modal.
    dlg.release()->show();
}

// A second call finds main.spell set and does nothing. The service is a child of the window and
// goes with it.
void install(host::Host& main) {
    if (main.spell) return;
    QWidget* win = main.window_widget();
    auto* service = new SpellService(&main, nullptr, win);
    main.spell = service;
    // The constructor covers a replaced study; this covers edits within one, which may alter its
    // word list.
    if (auto* ctl = main.ctl()) QObject::connect(ctl, &host::Controller::changed, service, &SpellService::invalidate);
    if (auto* s = dynamic_cast<SpellSheet*>(main.page(QStringLiteral("worksheet"))))
        service->attach_all(s->spell_editor_area());
    // The service exists either way, but without a window there is nothing to hang the shortcut
    // on, and an existing "spell" action is kept.
    if (!win || main.acts.contains(QStringLiteral("spell"))) return;
    auto* a = new QAction(QStringLiteral("Spelling…"), win);
    a->setShortcut(QKeySequence(Qt::Key_F7));
    a->setShortcutContext(Qt::WindowShortcut);
    host::Host* host = &main;
    QObject::connect(a, &QAction::triggered, win,
                     guard::wrap(QStringLiteral("Spelling"), [host](bool) { run_spell(*host); }, main.ctl(), win));
    win->addAction(a);
    main.acts.insert(QStringLiteral("spell"), a);
}

}  // namespace hzn::ui::spell_panel
