/*
 * Builds the edit dialog for a text or cell record held in QAlien::EditData. It reads the record's
 * fields into widgets when constructed and writes the edited values back into the same record when
 * OK is accepted. A text record gets one style page laid straight into the content area. A cell
 * record gets a widget stack of four pages (style, format and layout, resize, insert and delete),
 * switched by a checkable popup menu whose chosen page is kept in m_page. An RGB colour is edited
 * through a colour picker that writes into m_rgb, and an accepted event arriving afterwards
 * repaints the colour button.
 */
#include "host/dialogs/contentseditdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

#include "host/dialogs/colourpicker.h"
#include "host/dialogs/numberformatpicker.h"

namespace {

// Looks up a resource id in the ContentsEditDialog context, the same context the colour picker
// uses for its caption.
QString text(const char *id)
{
    return QCoreApplication::translate("ContentsEditDialog", id);
}

// A 16 x 12 swatch of an 0xRRGGBB colour.
QPixmap swatch(uint32_t rgb)
{
    QPixmap pixmap(16, 12);
    // The top byte is cleared. QColor built from a QRgb ignores alpha anyway, so the swatch is
    // always opaque.
    pixmap.fill(QColor(QRgb(rgb & 0xFFFFFF)));
    return pixmap;
}

// Sizes offered in the size box, in whole points. The record holds size as 16.16 fixed point, so
// 12 pt is 12 << 16 = 786432.
const int sizeItems[9] = {4, 8, 10, 12, 16, 24, 36, 48, 72};

// A typed number, or false when the text is not a finite number.
bool readNumber(const QString &typed, double *value)
{
    bool ok = false;
    *value = typed.trimmed().toDouble(&ok);
    // Surrounding spaces are ignored. isfinite turns away infinities and NaN even when the parse
    // itself succeeded.
    return ok && std::isfinite(*value);
}

} // namespace

// The second base flag tells the base dialog whether this is a cell, and the record is handed over
// too. m_data is written through on accept.
EzxContentsEditDialog::EzxContentsEditDialog(QWidget *parent, QPixmap **styleIcons,
                                             QAlien::EditData *data)
    : EZXBaseDialog(false, data->isCell, parent, true, data), m_data(data)
{
    m_font12 = QApplication::font();
    m_font12.setPointSize(12);
    spacedLayout();
    setCaption(text("RES_CED_TITLE") + data->title);
    // An RGB colour is held as 0xRRGGBBAA. Shifting by 8 gives 0xRRGGBB for m_rgb, so 0x3366CCFF
    // becomes 0x3366CC, and accept rebuilds it as (m_rgb << 8) | 0xFF.
    if (data->colourIsRgb)
        m_rgb = data->colour >> 8;

    QWidget *page = contentArea();
    QGridLayout *grid;
    // A cell's style page takes stack slot 0 with its own grid, so the other pages can be raised
    // over it. A text record has no stack, which menuItemSelected checks.
    if (data->isCell) {
        m_stack = new QWidgetStack(contentArea());
        contentLayout()->addWidget(m_stack);
        page = new QWidget;
        grid = new QGridLayout(page);
        grid->setContentsMargins(2, 2, 2, 2);
        m_stack->addWidget(page, 0);
    } else {
        grid = new QGridLayout;
        grid->setSpacing(2);
        contentLayout()->addLayout(grid);
    }
    buildStylePage(page, grid, styleIcons);
    // The text field takes the keys when the dialog opens, as the prompts'
    // fields do: what is typed edits the text at once.
    setFocusProxy(m_text);
    if (data->isCell) {
        buildCellPages();
        m_stack->raiseWidget(0);
        // Runs only after buildCellPages has created the picker and filled its custom field with
        // the same code.
        m_picker->setUp(data->numberFormat);

        // Menu ids 0 to 3 equal the stack slots, so menuItemSelected raises the page with the id
        // it receives. The separator takes no id.
        auto *menu = new QPopupMenu(this);
        menu->setCheckable(true);
        menu->insertItem(text("RES_CED_STYLEFONTMENU"), 0);
        menu->insertItem(text("RES_CED_FORMATLAYOUTMENU"), 1);
        menu->insertItem(text("RES_CED_RESIZEMENU"), 2);
        menu->insertSeparator();
        menu->insertItem(text("RES_CED_INSERTDELETEMENU"), 3);
        menu->setItemChecked(0, true);
        connect(menu, &QPopupMenu::activated, this, &EzxContentsEditDialog::menuItemSelected);
        setPopupMenu(menu);
    }
}

// Lays out the text in row 0 across both columns, then right-aligned labels in column 0 and their
// controls in column 1. Rows below the colour row move up by one when the highlight row is left
// out.
void EzxContentsEditDialog::buildStylePage(QWidget *page, QGridLayout *grid, QPixmap **styleIcons)
{
    auto label = [&](const char *id, int row) {
        auto *l = new QLabel(text(id), page);
        l->setFont(m_font12);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(l, row, 0);
    };
    m_text = new QLineEdit(m_data->text, page);
    m_text->setFont(m_font12);
    // A non-editable record shows its text in a disabled field. accept still copies the field back
    // into the record.
    m_text->setEnabled(m_data->editable);
    grid->addWidget(m_text, 0, 0, 1, 2);

    label("RES_CED_STYLE", 1);
    auto *row = new QHBoxLayout;
    static const char *const letters[5] = {"B", "I", "S", "U", "D"};
    // The button order B, I, S, U, D must match this flag order and the flag order in accept.
    const bool flags[5] = {m_data->bold, m_data->italic, m_data->strike, m_data->underline,
                           m_data->doubleUnderline};
    for (int i = 0; i < 5; i++) {
        auto *b = new QPushButton(QString::fromLatin1(letters[i]), page);
        b->setFont(m_font12);
        b->setCheckable(true);
        b->setChecked(flags[i]);
        // A given icon replaces the letter. A null array or a null entry keeps the letter as text.
        if (styleIcons && styleIcons[i]) {
            b->setIcon(QIcon(*styleIcons[i]));
            b->setText(QString());
        }
        // Keeps each button close to square: its own height plus 9 pixels.
        b->setMaximumWidth(b->sizeHint().height() + 9);
        row->addWidget(b);
        m_styles[i] = b;
    }
    row->addStretch(1);
    grid->addLayout(row, 1, 1);

    label("RES_CED_SIZE", 2);
    m_size = new QComboBox(page);
    m_size->setFont(m_font12);
    m_size->setEditable(true);
    for (int s : sizeItems)
        m_size->addItem(QString::number(s));
    // The list item is picked by whole points (size >> 16). A size not in the list gives index -1,
    // and the edit text set next still shows the exact value.
    m_size->setCurrentIndex(m_size->findText(QString::number(m_data->size >> 16)));
    // The low 12 bits are cleared, as accept also does. For example, 0xC8000 shows as 12.5.
    m_size->setEditText(QString::number(double(m_data->size & ~0xFFFu) / 65536.0, 'g', 6));
    grid->addWidget(m_size, 2, 1);

    label("RES_CED_COLOUR", 3);
    if (m_data->colourIsRgb) {
        m_colourButton = new QPushButton(page);
        // Sized from the first style button so the colour button matches that row's height.
        const int side = m_styles[0]->sizeHint().height();
        m_colourButton->setMinimumSize(side, side);
        repaintColourButton();
        connect(m_colourButton, &QPushButton::clicked, this,
                &EzxContentsEditDialog::openColourPicker);
        grid->addWidget(m_colourButton, 3, 1, Qt::AlignLeft);
    } else {
        m_colourBox = new QComboBox(page);
        m_colourBox->setFont(m_font12);
        for (int i = 0; i < m_data->paletteCount; i++)
            m_colourBox->addItem(QIcon(swatch(m_data->palette[i] >> 8)), QString());
        // A colour index not below paletteCount falls back to entry 0.
        m_colourBox->setCurrentIndex(
            int(m_data->colour) < m_data->paletteCount ? int(m_data->colour) : 0);
        grid->addWidget(m_colourBox, 3, 1);
    }

    int next = 4;
    // A highlight below -1 leaves the row out. -1 means no colour, shown as entry 0, and palette
    // index i is entry i + 1.
    if (m_data->highlight >= -1) {
        label("RES_CED_HIGHLIGHT", next);
        m_highlight = new QComboBox(page);
        m_highlight->setFont(m_font12);
        m_highlight->addItem(text("RES_CED_NOCOLOUR"));
        for (int i = 0; i < m_data->paletteCount; i++)
            m_highlight->addItem(QIcon(swatch(m_data->palette[i] >> 8)), QString());
        // For example, highlight 2 selects entry 3, and a value past the list selects no colour.
        m_highlight->setCurrentIndex(
            m_data->highlight + 1 < m_highlight->count() ? m_data->highlight + 1 : 0);
        grid->addWidget(m_highlight, next++, 1);
    }

    label("RES_CED_FONT", next);
    m_font = new QComboBox(page);
    m_font->setFont(m_font12);
    // A missing names array or a null name gives an empty entry, so entry indexes still match
    // fontIndex.
    for (int i = 0; i < m_data->fontCount; i++)
        m_font->addItem(QString::fromUtf8(
            m_data->fontNames && m_data->fontNames[i] ? m_data->fontNames[i] : ""));
    m_font->setCurrentIndex(m_data->fontIndex);
    grid->addWidget(m_font, next, 1);
    grid->setColumnStretch(1, 2);
    // The stretch row under the last control keeps the rows packed at the top of the page.
    grid->setRowStretch(next + 1, 1);
}

// Builds stack pages 1 to 3. Their slot numbers must match the popup menu ids.
void EzxContentsEditDialog::buildCellPages()
{
    // Caps the widths of the picker's widgets so a long entry cannot widen the page beyond the
    // content area.
    const int width = contentRect().width();
    // Format and layout.
    auto *format = new QWidget;
    auto *grid = new QGridLayout(format);
    grid->setContentsMargins(2, 2, 2, 2);
    auto addLabel = [&](QGridLayout *g, QWidget *p, const char *id, int row) {
        auto *l = new QLabel(text(id), p);
        l->setFont(m_font12);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(l, row, 0);
    };
    addLabel(grid, format, "RES_CED_FORMAT", 0);
    m_picker = new NumberFormatPicker(format);
    m_picker->categoryBox()->setFont(m_font12);
    m_picker->categoryBox()->setMaximumWidth(width);
    grid->addWidget(m_picker->categoryBox(), 0, 1);
    m_picker->customField()->setText(m_data->numberFormat);
    m_picker->customField()->setMaximumWidth(width - 4);
    grid->addWidget(m_picker->customField(), 1, 0, 1, 2);
    for (int i = 0; i < 3; i++) {
        m_picker->detailBox(i)->setFont(m_font12);
        m_picker->detailBox(i)->setMaximumWidth(width - 4);
        grid->addWidget(m_picker->detailBox(i), 1 + i, 0, 1, 2);
    }
    grid->addItem(new QSpacerItem(0, 8), 4, 0);
    addLabel(grid, format, "RES_CED_LAYOUT", 5);
    static const char *const aligns[2][3] = {
        {"RES_CED_LAYLEFT", "RES_CED_LAYHCENTRE", "RES_CED_LAYRIGHT"},
        {"RES_CED_LAYTOP", "RES_CED_LAYVCENTRE", "RES_CED_LAYBOTTOM"}};
    const int current[2] = {m_data->hAlign, m_data->vAlign};
    for (int v = 0; v < 2; v++) {
        m_align[v] = new QComboBox(format);
        m_align[v]->setFont(m_font12);
        for (const char *id : aligns[v])
            m_align[v]->addItem(text(id));
        // Each axis takes an index from 0 to 2. Any other stored value shows the centre entry.
        m_align[v]->setCurrentIndex(current[v] >= 0 && current[v] < 3 ? current[v] : 1);
        grid->addWidget(m_align[v], 5 + v, 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    m_stack->addWidget(format, 1);

    // Resize.
    auto *resize = new QWidget;
    auto *rgrid = new QGridLayout(resize);
    rgrid->setContentsMargins(2, 2, 2, 2);
    static const char *const extentIds[2] = {"RES_CED_RESIZEWIDTH", "RES_CED_RESIZEHEIGHT"};
    const int extents[2] = {m_data->width, m_data->height};
    for (int i = 0; i < 2; i++) {
        addLabel(rgrid, resize, extentIds[i], i);
        // Width and height are 16.16 fixed point, shown to three significant digits. For example,
        // 1638400 shows as 25.
        m_extent[i] = new QLineEdit(QString::number(double(extents[i]) / 65536.0, 'g', 3), resize);
        m_extent[i]->setFont(m_font12);
        m_extent[i]->setDisabled(true);
        rgrid->addWidget(m_extent[i], i, 1);
    }
    m_autoFit = new QCheckBox(text("RES_CED_AUTOFIT"), resize);
    m_autoFit->setFont(m_font12);
    // Auto fit starts checked, so accept leaves both extents at -1 unless the user unchecks it.
    // The toggled connection enables the fields only while it is unchecked.
    m_autoFit->setChecked(true);
    for (QLineEdit *field : m_extent)
        connect(m_autoFit, &QCheckBox::toggled, field, &QWidget::setDisabled);
    rgrid->addWidget(m_autoFit, 2, 0, 1, 2);
    rgrid->setRowStretch(3, 1);
    m_stack->addWidget(resize, 2);

    // Insert and delete.
    auto *insert = new QWidget;
    auto *layout = new QVBoxLayout(insert);
    m_insertDelete = new QButtonGroup(insert);
    static const char *const actions[4] = {"RES_CED_INSERTROWBEFORE", "RES_CED_INSERTCOLUMNBEFORE",
                                           "RES_CED_DELETECURRENTROW",
                                           "RES_CED_DELETECURRENTCOLUMN"};
    for (int i = 0; i < 4; i++) {
        // Adds a gap between the two insert choices and the two delete choices.
        if (i == 2)
            layout->addSpacing(8);
        auto *radio = new QRadioButton(text(actions[i]), insert);
        radio->setFont(m_font12);
        // Button ids 2 to 5 are the action codes accept writes to the record. An ordinary edit
        // writes 1.
        m_insertDelete->addButton(radio, 2 + i);
        layout->addWidget(radio);
    }
    layout->addStretch(1);
    m_stack->addWidget(insert, 3);
}

void EzxContentsEditDialog::menuItemSelected(int id)
{
    // Does nothing for a text record, which has no stack, or for an id outside the four pages.
    // Otherwise it raises that page, remembers it for accept and moves the check mark to it.
    if (!m_stack || id < 0 || id > 3)
        return;
    m_stack->raiseWidget(id);
    m_page = id;
    for (int i = 0; i < 4; i++)
        popupMenu()->setItemChecked(i, i == id);
}

// The picker gets this dialog as parent and a pointer to m_rgb, which it overwrites with the
// chosen colour on OK.
void EzxContentsEditDialog::openColourPicker()
{
    (new EzxColourPickerDialog(this, &m_rgb))->show();
}

void EzxContentsEditDialog::repaintColourButton()
{
    // Only an RGB record has a colour button.
    if (!m_colourButton)
        return;
    m_colourButton->setIcon(QIcon(swatch(m_rgb)));
    m_colourButton->setIconSize(QSize(16, 12));
}

// The picker's accepted and rejected results stop here and never reach the base dialog. Only
// acceptance repaints, since a rejection leaves m_rgb unchanged.
bool EzxContentsEditDialog::event(QEvent *e)
{
    // The colour picker's results: it has written the colour already.
    if (int(e->type()) == DialogAccepted) {
        repaintColourButton();
        return true;
    }
    if (int(e->type()) == DialogRejected)
        return true;
    return EZXBaseDialog::event(e);
}

void EzxContentsEditDialog::accept()
{
    // Once rejected the edit record keeps what it held, even when OK is
    // still pressed before the dialog is gone.
    if (isFinished())
        return;
    QAlien::EditData &d = *m_data;
    // On the insert/delete page only the chosen action is written. With no radio checked,
    // checkedId is -1 and the record is not marked accepted.
    if (m_page == 3) {
        const int id = m_insertDelete->checkedId();
        if (id >= 2 && id <= 5) {
            d.action = id;
            d.accepted = true;
        }
    } else {
        // -1 means no explicit extent. A text record, or a cell with auto fit checked, keeps both
        // at -1.
        d.width = d.height = -1;
        if (d.isCell) {
            m_picker->compose(&d.numberFormat);
            d.hAlign = m_align[0]->currentIndex();
            d.vAlign = m_align[1]->currentIndex();
            if (!m_autoFit->isChecked()) {
                // A width or height that is not a number of points the
                // engine can hold is left unchanged.
                int *targets[2] = {&d.width, &d.height};
                for (int i = 0; i < 2; i++) {
                    double value = 0;
                    // The 32768 limit keeps value * 65536 within int. For example, 12.5 becomes
                    // 819200, while a negative, empty or too-large entry stays at the -1 set
                    // above.
                    if (readNumber(m_extent[i]->text(), &value) && value >= 0 && value < 32768.0)
                        *targets[i] = int(value * 65536.0);
                }
            }
        }
        if (d.colourIsRgb) {
            d.colour = (m_rgb << 8) | 0xFF;
        } else {
            const int index = m_colourBox->currentIndex();
            // An index outside the palette, such as -1 from an empty box, stores palette entry 0.
            d.colour = index >= 0 && index < d.paletteCount ? uint32_t(index) : 0;
        }
        d.text = m_text->text();
        // A size that is not a positive number of points the record can
        // hold keeps the size the text had.
        double size = 0;
        // For example, 10.3 gives 675020, and clearing the low 12 bits stores 671744, which is
        // 10.25 pt.
        if (readNumber(m_size->currentText(), &size) && size > 0 && size < 65536.0)
            d.size = uint32_t(size * 65536.0) & ~0xFFFu;
        // currentIndex is -1 when the list is empty, and the record then keeps its font index.
        if (m_font->currentIndex() >= 0)
            d.fontIndex = m_font->currentIndex();
        bool *flags[5] = {&d.bold, &d.italic, &d.strike, &d.underline, &d.doubleUnderline};
        for (int i = 0; i < 5; i++)
            *flags[i] = m_styles[i]->isChecked();
        // Written only when the highlight row was built. Entry 0, no colour, stores -1.
        if (d.highlight >= -1 && m_highlight)
            d.highlight = m_highlight->currentIndex() - 1;
        // Action 1 marks an ordinary edit, apart from the insert and delete codes 2 to 5.
        d.action = 1;
        d.accepted = true;
    }
    // On every page, U+00F7 and U+00D7 in the text become / and * before the record is handed
    // back.
    d.text.replace(QChar(0x00F7), QLatin1Char('/'));
    d.text.replace(QChar(0x00D7), QLatin1Char('*'));
    EZXBaseDialog::accept();
}
