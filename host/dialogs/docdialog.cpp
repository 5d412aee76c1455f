// The dialog a document asks the user through the engine.
#include "host/dialogs/docdialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewer/hostquery.h"

namespace {

// Dialog codes with entry fields.
constexpr int codeLogin = 0x10001;
constexpr int codeQuestion = 0x10005;
constexpr int codeTextQuestion = 0x1000b;
constexpr int kindPassword = 0x10002;

} // namespace

DocumentDialog::DocumentDialog(QWidget *parent, int code, const HostDialog &record)
    : QDialog(parent)
{
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    QStringList lines;
    const bool login = code == codeLogin;
    const bool textQuestion = code == codeTextQuestion;
    // A login's first two texts fill its fields, and a text question's
    // text 1 (a form field's text) is where its field starts; every other
    // text is shown.
    for (int i = login ? 2 : 0; i < HostDialog_texts; i++)
        if (record.texts[i] && record.texts[i][0] && !(textQuestion && i == 1))
            lines << QString::fromUtf8(record.texts[i]);
    for (int64_t date : record.dates)
        if (date)
            lines << QLocale().toString(QDateTime::fromSecsSinceEpoch(date), QLocale::ShortFormat);
    m_text = lines.join(QLatin1Char('\n'));
    if (!m_text.isEmpty()) {
        auto *label = new QLabel(m_text, this);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    int fields = login ? 2
                 : code == codeTextQuestion || (code == codeQuestion && record.kind == kindPassword)
                     ? 1
                     : 0;
    if (fields) {
        auto *form = new QFormLayout;
        for (int i = 0; i < fields; i++) {
            auto *edit = new QLineEdit(this);
            if (login && record.texts[i])
                edit->setText(QString::fromUtf8(record.texts[i]));
            // A text question edits a form field: its text, its mask
            // character (word 0) and its maximum length (word 1, -1 none).
            if (textQuestion) {
                if (record.texts[1])
                    edit->setText(QString::fromUtf8(record.texts[1]));
                if (record.words[1] > 0)
                    edit->setMaxLength(record.words[1]);
                edit->selectAll();
            }
            const bool secret =
                (login && i == 1) || code == codeQuestion || (textQuestion && record.words[0] != 0);
            if (secret)
                edit->setEchoMode(QLineEdit::Password);
            form->addRow(edit);
            m_fields << edit;
        }
        layout->addLayout(form);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList DocumentDialog::answers() const
{
    QStringList out;
    for (const QLineEdit *edit : m_fields)
        out << edit->text();
    return out;
}
