#include "shell/application.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QLocale>
#include <QPushButton>

#include "game/form2.h"
#include "game/uniform_random.h"
#include "records/hot_ten.h"
#include "records/qt_transfer.h"
#include "screens/form3.h"
#include "screens/form5.h"
#include "screens/form6.h"
#include "screens/layout.h"
#include "screens/links.h"
#include "screens/ui_text.h"
#include "shell/form1.h"
#include "shell/form4.h"
#include "shell/media/background_music.h"
#include "shell/media/sdl_media_player.h"
#include "sound/audio_output.h"
#include "sound/sdl_wav_player.h"
#include "sound/sound_effects.h"

namespace dravik {

Platform Platform::Real() {
    Platform platform;
    // Music and effects share one stream, opened here for the whole run.
    const auto output = AudioOutput::Acquire();
    platform.musicPlayer = std::make_unique<SdlMediaPlayer>(std::chrono::milliseconds(250), output);
    platform.wavPlayer = std::make_unique<SdlWavPlayer>(output);
    auto transfer = std::make_unique<QtTransfer>();
    // The pointer shows that the game waits for the records server.
    transfer->setBusyHandler([](bool busy) {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    });
    platform.transfer = std::move(transfer);
    platform.linkOpener = std::make_unique<DesktopLinkOpener>();
    return platform;
}

Application::Application(std::string appFolder, std::string recordsBaseUrl, Platform platform)
    : appFolder_(std::move(appFolder)), platform_(std::move(platform)) {
    sounds_ = std::make_unique<SoundEffects>(
        *platform_.wavPlayer, [this] { return form1_ && form1_->Check1->isChecked(); });
    music_ = std::make_unique<BackgroundMusic>(
        state_, *platform_.musicPlayer, appFolder_,
        [this] { return form1_ && form1_->Check2->isChecked(); }, [this] { return NextRandom(); });
    platform_.musicPlayer->setProgressHandler([this] {
        if (form1_) {
            form1_->MMMusic_Progress();
        }
    });
    hotTen_ = std::make_unique<HotTenClient>(state_, state_, *platform_.transfer,
                                             std::move(recordsBaseUrl));
}

Application::~Application() {
    platform_.musicPlayer->setProgressHandler({});
    UnloadWindows();
}

void Application::Start() {
    form1_ = std::make_unique<Form1>(*this);
    form1_->Form_Load();
    form1_->show();
    form1_->Command1->setFocus();
}

void Application::SeedRandom() {
    if (!platform_.random) {
        ownRandom_ = std::make_unique<UniformRandom>(UniformRandom::SeededFromTimeOfDay());
    }
}

double Application::NextRandom() {
    if (platform_.random) {
        return platform_.random();
    }
    if (!ownRandom_) {
        SeedRandom();
    }
    return ownRandom_->Next();
}

void Application::LoadWindows() {
    Form2Hooks hooks;
    hooks.playSoundEffect = [this](const std::string& path) { sounds_->PlaySoundEffect(path); };
    hooks.showMainMenu = [this] { form1_->ShowWithFocus(); };
    hooks.shutdown = [this] { Shutdown(); };
    hooks.hotTen = [this] { WinHotTen(); };
    hooks.random = [this] { return NextRandom(); };
    form2_ = std::make_unique<Form2>(state_, appFolder_, std::move(hooks));
    form3_ = std::make_unique<Form3>();
    form4_ = std::make_unique<Form4>();
    form5_ = std::make_unique<Form5>();
    form6_ = std::make_unique<Form6>(*platform_.linkOpener, builtInLinkTargets());
}

void Application::StartGame() {
    form2_->show();
    form2_->activateWindow();
    form2_->NewGame();
}

void Application::ShowHotTen() {
    std::array<std::string, Form3::kPlaces> names;
    std::array<float, Form3::kPlaces> times{};
    for (int place = 1; place <= Form3::kPlaces; ++place) {
        names[place - 1] = state_.RecordNames[place];
        times[place - 1] = state_.RecordTimes[place];
    }
    form3_->Fill(state_.Level, names, times, QLocale().decimalPoint());
    form3_->ShowModal();
}

void Application::ShowHelp() {
    form5_->ShowModal();
}

void Application::ShowDevelopers() {
    form6_->ShowModal();
}

void Application::WinHotTen() {
    const WinOutcome outcome = hotTen_->JudgeWin();
    if (shuttingDown_) {
        return;
    }
    state_.GameTime = 0.0f;
    const char* message = ui::kWonNotInHotTen;
    switch (outcome) {
        case WinOutcome::kEntered:
            message = ui::kWonInHotTen;
            break;
        case WinOutcome::kNotSent:
        case WinOutcome::kTableUnavailable:
            message = ui::kWonNetworkProblem;
            break;
        case WinOutcome::kNotQualified:
            break;
    }
    showMessage(form2_.get(), QString::fromUtf8(ui::kWinTitle), QString::fromUtf8(message));
    if (shuttingDown_) {
        return;
    }
    form2_->ReturnToMenu();
    if (outcome == WinOutcome::kEntered || outcome == WinOutcome::kNotSent) {
        form1_->Records();
    }
}

void Application::Shutdown() {
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    music_->Close();
    platform_.transfer->CancelTransfer();
    for (QWidget* window : std::initializer_list<QWidget*>{
             form6_.get(), form5_.get(), form4_.get(), form3_.get(), form2_.get(), form1_.get()}) {
        if (window) {
            window->hide();
        }
    }
    if (platform_.quit) {
        platform_.quit();
    } else {
        // Ends every event loop, the nested ones of modal windows and transfers included.
        QCoreApplication::exit(0);
    }
}

void Application::UnloadWindows() {
    auto unload = [this](auto& window, const char* name) {
        if (window) {
            window.reset();
            unloadLog_.push_back(QString::fromLatin1(name));
        }
    };
    unload(form6_, "Form6");
    unload(form5_, "Form5");
    unload(form4_, "Form4");
    unload(form3_, "Form3");
    unload(form2_, "Form2");
    unload(form1_, "Form1");
}

}  // namespace dravik
