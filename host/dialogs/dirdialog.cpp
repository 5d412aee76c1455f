/*
 * Shows a directory chooser over a DirSelector's entry list, with a drawn folder or page picture
 * beside each name. Double-clicking a folder stores its index in the selector, disables the list
 * and emits refresh, and the list stays disabled until refreshDone refills it from the selector's
 * new entries. Double-clicking a document goes to the Enter handler, and accept stores the current
 * row as the selector's choice.
 */
#include "host/dialogs/dirdialog.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

// Draws the two pictures: a yellow folder with a tab, and a white page
// with a folded corner and text lines.
QPixmap picture(bool folder)
{
    QPixmap pixmap(32, 32);
    // The transparent fill lets only the drawn shape show in the list.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0x40, 0x40, 0x40));
    if (folder) {
        p.setBrush(QColor(0xE8, 0xC0, 0x40));
        // The small rectangle is the tab, and it overlaps the body's top edge by one pixel row.
        p.drawRect(3, 6, 11, 4);
        p.drawRect(3, 9, 26, 18);
    } else {
        // Five corners leave the top right corner cut off, and the two lines that follow draw the
        // fold.
        const QPoint page[] = {{7, 3}, {20, 3}, {26, 9}, {26, 29}, {7, 29}};
        p.setBrush(Qt::white);
        p.drawPolygon(page, 5);
        p.drawLine(20, 3, 20, 9);
        p.drawLine(20, 9, 26, 9);
        // Draws four text lines, at y 13, 17, 21 and 25.
        for (int y = 13; y <= 25; y += 4)
            p.drawLine(10, y, 23, y);
    }
    return pixmap;
}

} // namespace

QPixmap EzxDirDialog::folderPicture()
{
    return picture(true);
}

QPixmap EzxDirDialog::documentPicture()
{
    return picture(false);
}

EzxDirDialog::EzxDirDialog(QWidget *parent, DirSelector *selector)
    : EZXBaseDialog(false, false, parent, true, selector), m_selector(selector),
      m_folder(folderPicture()), m_document(documentPicture())
{
    setCaption(QCoreApplication::translate("DirDialog", "RES_DIR_CAPTION"));
    m_list = new QListBox(contentArea());
    fill();
    contentLayout()->addWidget(m_list);
    contentLayout()->addStretch(1);
    m_list->setMinimumHeight(216);
    // Measured after fill, so the list is as wide as the longest name plus 10 pixels.
    m_list->setMinimumWidth(m_list->maxItemWidth() + 10);
    connect(m_list, &QListBox::doubleClicked, this, &EzxDirDialog::itemSelected);
    setFocusProxy(m_list);
}

void EzxDirDialog::fill()
{
    m_list->clear();
    for (const DirEntry &entry : m_selector->entries)
        m_list->insertItem(entry.isDirectory ? m_folder : m_document, entry.name);
    if (m_list->count() > 0)
        m_list->setCurrentItem(0);
}

void EzxDirDialog::itemSelected()
{
    // A double click during a refresh is ignored, since the entries are about to be replaced.
    if (m_selector->refreshing)
        return;
    const int index = m_list->currentItem();
    if (index < 0 || index >= m_selector->entries.size())
        return;
    m_selector->selected = index;
    // A folder asks the opener for new entries. A document is taken as the choice, as if Enter
    // were pressed.
    if (m_selector->entries[index].isDirectory) {
        m_list->setEnabled(false);
        Q_EMIT refresh(m_selector);
    } else {
        editEnterHandler();
    }
}

void EzxDirDialog::refreshDone(DirSelector *)
{
    // Re-enables the list disabled in itemSelected, then shows the selector's new entries.
    m_list->setEnabled(true);
    fill();
}

void EzxDirDialog::accept()
{
    // After Back the opener was told of the rejection with this selector:
    // a late accept must leave its choice as it was.
    if (isFinished())
        return;
    m_selector->selected = m_list->currentItem();
    // Disabling the list keeps any further click from changing the row after it is stored.
    m_list->setEnabled(false);
    EZXBaseDialog::accept();
}
