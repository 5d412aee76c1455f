// The dialog a document asks the user through the engine (a login, a
// password, security information, a question): the engine's HostDialog
// record shown as a modal dialog with OK and Cancel, with entry fields
// for the answers the dialog wants.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

struct HostDialog;
class QLineEdit;

class DocumentDialog : public QDialog {
    Q_OBJECT
  public:
    // The dialog of code (viewer/hostquery.h) with the record's texts,
    // dates and words.
    DocumentDialog(QWidget *parent, int code, const HostDialog &record);
    // The entered answers, in order (none for a dialog without fields).
    QStringList answers() const;
    // The entry fields: a login has two (the second hides its text), a
    // password or text question one.
    const QList<QLineEdit *> &fields() const
    {
        return m_fields;
    }
    // The texts shown, one a line.
    QString shownText() const
    {
        return m_text;
    }

  private:
    QList<QLineEdit *> m_fields;
    QString m_text;
};
