#include "extension_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "app/folder_scan.h"
#include "app/settings_view.h"
#include "code_page_text.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

// How often the waiting prompt looks at the scan and changes its title.
constexpr int kWaitMs = 500;

}  // namespace

ExtensionPrompt::ExtensionPrompt(QWidget* parent, const Services& services, app::Session& session,
                                 app::FolderScan& scan, bool startAtOnce)
    : TemplateDialog(parent, services.speech.Core(), 142, 55,
                     services.speech.Tr("拡張子を指定して下さい。")),
      services_(services),
      session_(session),
      scan_(scan),
      startAtOnce_(startAtOnce) {
    ok_ = Place(new QPushButton(services_.speech.Tr("OK"), this), 1, 17, 34, 50, 14);
    ok_->setDefault(true);
    cancel_ = Place(new QPushButton(services_.speech.Tr("ｷｬﾝｾﾙ"), this), 2, 75, 34, 50, 14);
    extension_ = Place(new QLineEdit(this), 1026, 102, 7, 33, 14);
    Place(new QLabel(services_.speech.Tr("拡張子指定(ドット不要)"), this), 0, 7, 11, 92, 10);

    connect(ok_, &QPushButton::clicked, this, &ExtensionPrompt::OnOK);
    connect(cancel_, &QPushButton::clicked, this, &ExtensionPrompt::reject);
    waitTimer_.setInterval(kWaitMs);
    connect(&waitTimer_, &QTimer::timeout, this, &ExtensionPrompt::OnWaitTick);
    setTabOrder(extension_, ok_);
    setTabOrder(ok_, cancel_);
}

ExtensionPrompt::~ExtensionPrompt() {
    waitTimer_.stop();
    if (searchState_ == 1) {
        services_.showMessage(nullptr, {services_.speech.Tr("曲データ検索中です。"), QString(),
                                        BoxIcon::None, BoxButtons::Ok});
    }
    // The walk writes the session's images; let it finish before anything else runs.
    scan_.Wait();
}

void ExtensionPrompt::OnInitDialog() {
    extension_->setText(
        FromCodePage(session_.codePage, app::GetText(session_, app::TextSetting::Extension)));
    searchState_ = 0;
    extension_->setFocus();
    if (startAtOnce_) {
        OnOK();
    }
}

void ExtensionPrompt::OnOK() {
    if (searchState_ != 0) {
        return;
    }
    const QByteArray extension = ToCodePage(session_.codePage, extension_->text());
    if (extension.isEmpty()) {
        services_.showMessage(this,
                              {services_.speech.Tr("拡張子が入力されていません。"),
                               services_.speech.Tr("エラー"), BoxIcon::Error, BoxButtons::Ok});
        app::SetText(session_, app::TextSetting::Extension, "mp3");
        return;
    }

    cancel_->setEnabled(false);
    ok_->setEnabled(false);
    extension_->setEnabled(false);
    repaint();

    // Extensions are compared in lower case and end at the first blank.
    searchState_ = 1;
    static_cast<void>(scan_.Start(extension.constData()));  // a failed start has ended it

    pass_ = 0;
    if (scan_.Ended()) {
        // Finished (or failed to start) already; close once the modal run is under way.
        QTimer::singleShot(0, this, &ExtensionPrompt::FinishSearch);
        return;
    }
    NextPass();
    waitTimer_.start();
}

void ExtensionPrompt::NextPass() {
    ++pass_;
    setWindowTitle(pass_ % 2 == 1 ? services_.speech.Tr("曲データ検索中！")
                                  : services_.speech.Tr("　　曲データ検索中！"));
    repaint();
}

void ExtensionPrompt::OnWaitTick() {
    if (scan_.Ended()) {
        waitTimer_.stop();
        FinishSearch();
        return;
    }
    NextPass();
}

void ExtensionPrompt::FinishSearch() {
    if (searchState_ != 1) {
        return;
    }
    scan_.Wait();
    searchState_ = 2;
    QDialog::done(QDialog::Accepted);
}

void ExtensionPrompt::reject() {
    // While the search runs Cancel is disabled, and Esc and the close box do nothing.
    if (searchState_ == 1 || !cancel_->isEnabled()) {
        return;
    }
    QDialog::reject();
}

}  // namespace tunvale::ui
