#pragma once
// The risk matrix page: edits the study's risk matrix in place (name and
// source, how risk is determined, consequence categories, severity,
// likelihood and risk levels, the cell grid, the LOPA threshold), replaces it
// as a whole (new, example, library, JSON file), saves and exports it, and
// marks it as the company matrix.  The page holds no copy of the matrix:
// every method reaches it through m(), read from the controller at each use.
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/widgets.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QSpinBox;
class QVBoxLayout;

namespace hzn::ui::matrix_editor {

// The new-matrix dialog: level counts (2 to 12, 5 to start) and the method
// (the second method preselected).
class NewMatrixDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewMatrixDialog(QWidget* parent);

    QSpinBox* ns;       // severity levels (rows)
    QSpinBox* nl;       // likelihood levels (columns)
    QComboBox* method;  // method key as item data
};

class MatrixEditor : public QWidget, public host::Page, public MatrixCommands {
    Q_OBJECT
public:
    explicit MatrixEditor(Controller* ctl, QWidget* parent = nullptr);
    ~MatrixEditor() override;

    // The study's matrix, read afresh at every use (null only for a study
    // without a matrix).
    model::Ptr<model::RiskMatrix> m() const;

    // Fills every widget from m(); writes nothing and makes no controller call.
    void reload() override;

    // Whole matrices.
    void _new() override;
    void _load_lib() override;
    void _save_lib() override;
    void _export() override;
    void _import();
    void _reset();
    void _fill();
    void _confirm();
    void _replace(model::Ptr<model::RiskMatrix> matrix);

    // The cell grid, the method, one cell, the LOPA threshold.
    void _grid();
    void _method(int index);
    void _cell(const QString& key, const QString& code);
    void _thr(int v);

    // Severity and likelihood levels ("s" or "l").
    void _build_sev();
    model::Ptr<model::SeverityLevel> _new_sev();
    model::Ptr<model::LikelihoodLevel> _new_lik();
    void _rank(const widgets::AnyRecord& obj, const QString& text, const QString& which);
    void _delete_level(const widgets::AnyRecord& obj, const QString& which);

    // Risk levels.
    QString _free_code() const;
    void _code(const widgets::AnyRecord& level, const QString& text);
    void _delete_risk_level(const widgets::AnyRecord& level);
    void _pick_colour();

    // Consequence categories.
    void _cat_renamed(QListWidgetItem* it);
    void _cat_add();
    void _cat_del();
    void _cat_move(int d);

    Controller* ctl;
    bool _loading = false;
    widgets::Form* name;
    QComboBox* method;
    QLabel* status;
    QListWidget* cats;
    QGridLayout* grid_box;
    QLabel* problems;
    QGroupBox* sev_box;
    QVBoxLayout* sev_lay;
    widgets::ListTable* sev = nullptr;
    widgets::ListTable* lik;
    widgets::ListTable* lv;
    QSpinBox* thr;

private:
    // The page's sections, top to bottom, each added to body on inner.
    void _build_name_and_method(QWidget* inner, QVBoxLayout* body);
    void _build_buttons(QWidget* inner, QVBoxLayout* body);
    void _build_categories(QWidget* inner, QVBoxLayout* body);
    void _build_notes(QWidget* inner, QVBoxLayout* body);
    void _build_likelihood_table(QWidget* inner, QVBoxLayout* body);
    void _build_risk_level_table(QWidget* inner, QVBoxLayout* body);
    void _build_lopa_threshold(QWidget* inner, QVBoxLayout* body);

    // m(), or hzn::InvalidValue when the study has no matrix.
    model::RiskMatrix& mx() const;

    // What one widget of the cell grid shows: its text (a label's text, or
    // the code a box picks) and its style sheet.
    struct GridLook {
        QString text;
        QString sheet;
    };
    // The grid as _grid last laid it: its shape (the method, the cell keys
    // row by row and the codes a box offers) and its widgets with what they
    // show.  While the shape stays, the next _grid updates them in place.
    struct GridShape {
        bool lookup = false;
        int rows = 0;
        int cols = 0;
        QStringList keys;
        QStringList codes;
        bool operator==(const GridShape&) const = default;
    };
    GridShape _shape;
    std::vector<QWidget*> _grid_widgets;   // column headings, then per row its heading and its cells
    std::vector<GridLook> _grid_looks;
};

// Registers the page under the key "matrix" with the host.
void register_pages();

}  // namespace hzn::ui::matrix_editor
