/*
 * Builds the about box, the help viewer and the preferences form, each on EZXBaseDialog. The about
 * and help dialogs only show text in a 14-point text browser. The about text is three caller
 * strings (version, issue, licensee) escaped into fixed HTML, and the help text is a file read as
 * UTF-8. The preferences form fills two check boxes and an encoding list from a HostSettings
 * record and writes them back into that same record only in accept, and only while the dialog has
 * not already finished. Every label comes from Qt translation by key under a context per dialog.
 */
#include "host/dialogs/smalldialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTextBrowser>
#include <QTextStream>
#include <QVBoxLayout>

#include "host/startup.h"

namespace {

// With no translation loaded, Qt returns the key itself, so an untranslated label shows its key.
QString dialogText(const char *context, const char *key)
{
    return QCoreApplication::translate(context, key);
}

// The font keeps the application font's family and style and changes only the point size.
QFont sizedFont(int points)
{
    QFont font = QApplication::font();
    font.setPointSize(points);
    return font;
}

} // namespace

// ------------------------------------------------------------ about

QString EzxAboutDialog::aboutText(const QString *texts)
{
    // A null array gives three empty strings; otherwise three elements are read, so the array must
    // hold at least three.
    QString version = texts ? texts[0] : QString();
    QString issue = texts ? texts[1] : QString();
    // Each value is HTML-escaped before substitution, so an ampersand or angle bracket in a
    // licensee name shows as typed instead of being read as markup.
    QString licensee = texts ? texts[2] : QString();
    // Product, version, engine, rights, licence and credits; the credits
    // name the libraries the program is built on, and the JPEG library's
    // own notice is required wherever its code is shipped.
    return QStringLiteral("<h3>Vexlan</h3>"
                          "<p>Version %1 (%2)</p>"
                          "<p>Vexlan document engine: word processing, spreadsheet, "
                          "presentation, PDF, web and plain text documents, viewed and lightly "
                          "edited.</p>"
                          "<p>Copyright the Vexlan developers. All rights reserved.</p>"
                          "<p>Licensed to: %3</p>"
                          "<p>This software is based in part on the work of the Independent JPEG "
                          "Group.</p>"
                          "<p>Built with zlib, libpng, the IJG JPEG library and Qt.</p>")
        .arg(version.toHtmlEscaped(), issue.toHtmlEscaped(), licensee.toHtmlEscaped());
}

EzxAboutDialog::EzxAboutDialog(QWidget *parent, QString *texts)
    : EZXBaseDialog(false, false, parent, true, texts)
{
    setCaption(dialogText("AboutDialog", "RES_ABOUT_CAPTION"));
    m_view = new QTextBrowser(contentArea());
    m_view->setFont(sizedFont(14));
    m_view->setHtml(aboutText(texts));
    contentLayout()->addWidget(m_view);
}

// ------------------------------------------------------------ help

EzxHelpDialog::EzxHelpDialog(QWidget *parent, const QString &path)
    : EZXBaseDialog(false, false, parent, true, nullptr)
{
    setCaption(dialogText("HelpDialog", "RES_HELP_CAPTION"));
    m_view = new QTextBrowser(contentArea());
    m_view->setFont(sizedFont(14));
    // An empty path falls back to Startup_helpPath; if that is empty too, the file name check
    // below skips the open and the missing-file text is shown.
    QFile file(path.isEmpty() ? Startup_helpPath() : path);
    if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly)) {
        QTextStream stream(&file);
        // Fixing UTF-8 makes the file decode the same whatever the system locale is.
        stream.setEncoding(QStringConverter::Utf8);
        // setText guesses whether the contents are HTML or plain text, so a help file of either
        // kind displays.
        m_view->setText(stream.readAll());
        file.close();
    } else {
        m_view->setText(QStringLiteral("Help file missing"));
    }
    contentLayout()->addWidget(m_view);
}

// ------------------------------------------------------------ preferences

EzxPrefDialog::EzxPrefDialog(QWidget *parent, HostSettings *record)
    : EZXBaseDialog(false, false, parent, true, record), m_record(record)
{
    spacedLayout();
    setCaption(dialogText("PrefDialog", "RES_PREF_CAPTION"));
    const QFont font = sizedFont(12);
    QWidget *area = contentArea();
    QVBoxLayout *layout = contentLayout();

    m_single = new QCheckBox(dialogText("PrefDialog", "RES_PREF_SINGLEPAGE"), area);
    m_single->setFont(font);
    m_single->setChecked(record->singlePage);
    layout->addWidget(m_single);
    layout->addSpacing(10);

    auto *heading = new QLabel(dialogText("PrefDialog", "RES_PREF_CHARENCODING"), area);
    heading->setFont(font);
    layout->addWidget(heading);
    auto *line = new QFrame(area);
    line->setFrameStyle(QFrame::HLine | QFrame::Raised);
    line->setMidLineWidth(1);
    layout->addWidget(line);
    auto *label = new QLabel(dialogText("PrefDialog", "RES_PREF_DEFENCODING"), area);
    label->setFont(font);
    layout->addWidget(label);

    // The position in this list is the index stored in record->encoding, so reordering or
    // inserting keys changes the meaning of saved settings; the bound 8 below must match the
    // list's length.
    static const char *const encodings[] = {
        "RES_PREF_ENCODING_ISO88591",   "RES_PREF_ENCODING_BIG5",      "RES_PREF_ENCODING_GBK",
        "RES_PREF_ENCODING_SHIFTJIS",   "RES_PREF_ENCODING_ISO2022JP", "RES_PREF_ENCODING_EUCJP",
        "RES_PREF_ENCODING_WINDOWS949", "RES_PREF_ENCODING_UTF8",
    };
    m_encoding = new QComboBox(area);
    m_encoding->setFont(font);
    // Capping the width at the content rectangle keeps a long encoding name from widening the
    // dialog past its area.
    m_encoding->setMaximumWidth(contentRect().width());
    for (const char *key : encodings)
        m_encoding->addItem(dialogText("PrefDialog", key));
    // A record from a damaged settings file may hold any index: show the
    // first encoding rather than none.
    m_encoding->setCurrentIndex(record->encoding >= 0 && record->encoding < 8 ? record->encoding
                                                                              : 0);
    layout->addWidget(m_encoding);

    m_auto = new QCheckBox(dialogText("PrefDialog", "RES_PREF_AUTOENCODING"), area);
    m_auto->setFont(font);
    m_auto->setChecked(record->autoEncoding);
    layout->addWidget(m_auto);
    layout->addStretch(1);
}

void EzxPrefDialog::accept()
{
    // Once rejected the settings keep what they held, even when OK is
    // still pressed before the dialog is gone.
    if (isFinished())
        return;
    m_record->singlePage = m_single->isChecked();
    m_record->autoEncoding = m_auto->isChecked();
    // The index is always one of the eight positions, because the list was filled and given a
    // current index in the constructor.
    m_record->encoding = m_encoding->currentIndex();
    EZXBaseDialog::accept();
}
