#pragma once
// The ribbon's cell formatting controls and commands: font, size, bold,
// italic, underline, sub- and superscript, formulas and units, text and fill
// colours, alignment, wrap, row spacing, clearing formats and the format
// painter.  The strip works on the host's active sheet through the sheet
// formatting protocol (hzn/ui/page_ops.h) and reports on the status line
// only.
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

class QAction;
class QToolButton;

namespace hzn::ui::format_strip {

// The 20 colours of the text-colour and fill-colour menus.
inline constexpr std::array<const char*, 20> SWATCHES{
    "#000000", "#1f2328", "#5b616b", "#b91c1c", "#d97706", "#ca8a04", "#15803d", "#0e7490", "#2f6191", "#7c3aed",
    "#ffffff", "#fde2e2", "#fff2cc", "#fef9c3", "#dcfce7", "#cffafe", "#dbeafe", "#ede9fe", "#f3f4f6", "#e5e7eb"};
// The point sizes of the size box.
inline constexpr std::array<const char*, 13> SIZES{"8", "9", "10", "11", "12", "13", "14",
                                                   "16", "18", "20", "24", "28", "36"};
// Families the font picker lists first when they are installed.
inline constexpr std::array<const char*, 14> COMMON_FONTS{
    "Aptos",   "Calibri", "Arial",   "Segoe UI",        "Helvetica Neue", "Helvetica", "Verdana",
    "Tahoma",  "Cambria", "Times New Roman", "Georgia", "Consolas",       "Courier New", "Menlo"};
// Above this many families the picker's rows show in its own face.
inline constexpr int MAX_FACES = 600;

// A readable name for the operating system's interface font.
QString system_font_name();
// The installed font families, hidden system faces (".") and vertical CJK
// variants ("@") and private families left out, in the database's order.
QStringList installed_families();

// An editable combo box of the installed fonts, each in its own face, with
// "System font" first.  A font the current cell names that is not installed
// is shown exactly as written and the tooltip says so.
class FontPicker : public QComboBox {
    Q_OBJECT
public:
    // `families` in place of installed_families() (for tests).
    explicit FontPicker(QWidget* parent = nullptr, std::optional<QStringList> families = std::nullopt);

    // Shows a family ("" for the system font); emits nothing.
    void set_family(const QString& fam);
    void showPopup() override;

    QStringList families;

signals:
    // A family as `families` spells it, or "" for the system font.
    void family_chosen(const QString& family);

protected:
    // Return in the field is reported by _typed alone: the combo box also
    // activates a row whose text matches, which must not report twice.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void _chosen(int i);
    void _typed();
    bool in_return_ = false;
};

class FormatStrip : public QObject, public FormatStripOps {
    Q_OBJECT
public:
    // Registers the sixteen fmt_ commands in main->acts (a command already
    // stored under a key is replaced, taken off the pages and loses its
    // shortcut).  The strip is a child of the host window.
    explicit FormatStrip(Host* main, std::optional<QStringList> families = std::nullopt);

    // Binds the strip's keys (and Esc for an armed painter) to a grid page:
    // the worksheet and LOPA pages, when each is built.
    void attach_page(QWidget* page);

    // The active sheet (main->active_sheet()) as a format sheet; nullptr when none.
    FormatSheet* sheet() const;

    // FormatStripOps
    void cell_clicked() override;
    void sync() override;

    // The size a cell without a size of its own shows on the sheet, in points
    // rounded to the nearest half point; 10 when the font resolves to none.
    static double _default_size(FormatSheet* sh);

    // Handlers of the controls and commands.
    void _apply(const json& changes);
    void _toggle(const QString& attr);
    void _text_fx(const QString& kind);
    void _fx_report(const QString& label, int missed, const QString& what = QStringLiteral("selection"));
    void _size();
    void _clear();
    void _spacing(int index);
    void _painter();
    void _pick(const QString& kind, const std::optional<QString>& colour);
    void _more(const QString& kind);
    void _use_color(const QString& kind);

    Host* main;
    Controller* ctl;
    std::optional<json> _painter_fmt;
    bool _busy = false;

    FontPicker* font;
    QComboBox* size;
    QString text_color = QStringLiteral("#b91c1c");
    QString fill_color = QStringLiteral("#fff2cc");
    QToolButton* color_btn;
    QToolButton* fill_btn;
    QComboBox* spacing;

private:
    QAction* act(const QString& key, const QString& text, const QString& ico, std::function<void()> fn,
                 const QString& shortcut = QString(), bool checkable = false, const QString& tip = QString());
    QToolButton* _color_button(const QString& kind);
    QWidget* dialog_parent() const;
    void status(const QString& text);
    // The strip's widgets, owned here until the ribbon takes them.
    std::vector<QPointer<QWidget>> owned_;

public:
    ~FormatStrip() override;
};

}  // namespace hzn::ui::format_strip
