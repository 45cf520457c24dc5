// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/application.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

#include "game/uniform_random.h"
#include "minefield/form2.h"
#include "records/deal_supply.h"
#include "records/qt_transfer.h"
#include "screens/form3.h"
#include "screens/form5.h"
#include "screens/form6.h"
#include "screens/layout.h"
#include "screens/links.h"
#include "shell/enter_presses_buttons.h"
#include "shell/form1.h"
#include "shell/form4.h"
#include "shell/hot_ten_flow.h"
#include "shell/media/background_music.h"
#include "shell/media/sdl_media_player.h"
#include "sound/audio_output.h"
#include "sound/sdl_wav_player.h"
#include "sound/sound_effects.h"

namespace dravik {

namespace {

// The window in `slot`, made by `make` on the first call.
template <typename Window, typename Make>
Window* madeOnce(std::unique_ptr<Window>& slot, Make make) {
    // make runs only while the slot is empty, so later calls return the same window until
    // UnloadWindows resets the slot.
    if (!slot) {
        slot = make();
    }
    return slot.get();
}

}  // namespace

Platform Platform::Real() {
    Platform platform;
    // Music and effects share one output for the whole run, a deep stream for the music and a
    // short one for the effects; its devices open once the menu shows (startAfterMenu).
    const auto output = AudioOutput::Acquire(AudioOutput::Opening::OnStart);
    platform.musicPlayer = std::make_unique<SdlMediaPlayer>(std::chrono::milliseconds(250), output);
    platform.wavPlayer = std::make_unique<SdlWavPlayer>(output);
    // Two separate transfers, so deal prefetching and the Hot Ten never share one; Shutdown
    // cancels the deal transfer alone and leaves the other to hotTen_->Abort().
    platform.transfer = std::make_unique<QtTransfer>();
    platform.dealTransfer = std::make_unique<QtTransfer>();
    platform.linkOpener = std::make_unique<DesktopLinkOpener>();
    // Opening the sound device alongside the menu's first layout delays the menu by a few
    // milliseconds; the first track waits for it instead.
    platform.startAfterMenu = [output] { output->Start(); };
    return platform;
}

Application::Application(std::string appFolder, std::string recordsBaseUrl, Platform platform)
    : appFolder_(std::move(appFolder)), platform_(std::move(platform)) {
    // The lambdas test form1_ because the menu exists only between Start and UnloadWindows;
    // outside that span, effects and music count as switched off. Check1 gates the effects, Check2
    // the music.
    sounds_ = std::make_unique<SoundEffects>(
        *platform_.wavPlayer, [this] { return form1_ && form1_->Check1->isChecked(); });
    music_ = std::make_unique<BackgroundMusic>(
        state_, *platform_.musicPlayer, appFolder_,
        [this] { return form1_ && form1_->Check2->isChecked(); }, [this] { return NextRandom(); });
    // Progress ticks reach the menu only while it exists.
    platform_.musicPlayer->setProgressHandler([this] {
        if (form1_) {
            form1_->MMMusic_Progress();
        }
    });
    // Without a deal transfer deals_ stays null: PrefetchDeal then does nothing and the takeDeal
    // hook returns an empty optional.
    if (platform_.dealTransfer) {
        deals_ = std::make_unique<DealSupply>(*platform_.dealTransfer, recordsBaseUrl);
    }
    // recordsBaseUrl is moved only here, after DealSupply has received it; moving it earlier would
    // hand DealSupply a moved-from string.
    hotTen_ = std::make_unique<HotTenFlow>(*this, *platform_.transfer, std::move(recordsBaseUrl));
    enterPressesButtons_ = std::make_unique<EnterPressesButtons>();
}

Application::~Application() {
    // Cleared first, so the player stops calling into Form1 before UnloadWindows destroys it.
    platform_.musicPlayer->setProgressHandler({});
    UnloadWindows();
}

void Application::Start() {
    form1_ = std::make_unique<Form1>(*this);
    form1_->Form_Load();
    centreOnScreen(form1_.get());
    form1_->show();
    form1_->Command1->setFocus();
    // A zero-delay timer runs once control reaches the event loop; until then menuShown_ stays
    // false and PrefetchDeal ignores every call.
    QTimer::singleShot(0, form1_.get(), [this] {
        if (platform_.startAfterMenu) {
            platform_.startAfterMenu();
        }
        // The first deal is fetched while the player looks at the menu.
        menuShown_ = true;
        PrefetchDeal(state_.Level);
    });
}

void Application::PrefetchDeal(int level) {
    if (deals_ && menuShown_ && !shuttingDown_) {
        deals_->Prefetch(level);
    }
}

// With an injected generator nothing happens; otherwise each call replaces the generator with one
// freshly seeded from the time of day.
void Application::SeedRandom() {
    if (!platform_.random) {
        ownRandom_ = std::make_unique<UniformRandom>(UniformRandom::SeededFromTimeOfDay());
    }
}

double Application::NextRandom() {
    if (platform_.random) {
        return platform_.random();
    }
    // Seeds lazily, so numbers are available even if the menu never called SeedRandom.
    if (!ownRandom_) {
        SeedRandom();
    }
    return ownRandom_->Next();
}

Form2* Application::form2() {
    return madeOnce(form2_, [this] {
        // The hooks capture this, so Form2 reaches the sounds, the menu, shutdown, the Hot Ten,
        // random numbers and deals only through the Application.
        Form2Hooks hooks;
        hooks.playSoundEffect = [this](const std::string& path) { sounds_->PlaySoundEffect(path); };
        hooks.showMainMenu = [this] { form1_->ShowWithFocus(); };
        hooks.shutdown = [this] { Shutdown(); };
        hooks.hotTen = [this] { hotTen_->Win(); };
        hooks.random = [this] { return NextRandom(); };
        hooks.takeDeal = [this](int level) {
            return deals_ ? deals_->Take(level) : std::optional<DealToken>();
        };
        return std::make_unique<Form2>(state_, appFolder_, std::move(hooks));
    });
}

Form3* Application::form3() {
    return madeOnce(form3_, [] { return std::make_unique<Form3>(); });
}

Form4* Application::form4() {
    return madeOnce(form4_, [] { return std::make_unique<Form4>(); });
}

Form5* Application::form5() {
    return madeOnce(form5_, [] { return std::make_unique<Form5>(); });
}

Form6* Application::form6() {
    return madeOnce(form6_, [this] {
        return std::make_unique<Form6>(*platform_.linkOpener, builtInLinkTargets());
    });
}

void Application::StartGame() {
    Form2* field = form2();
    // The field is dealt and laid out first, so that the window opens centred at its new size.
    field->NewGame();
    // activate() makes the layout size the window now, so centreOnScreen measures the newly dealt
    // field rather than the previous size.
    field->layout()->activate();
    centreOnScreen(field);
    field->show();
    field->activateWindow();
}

void Application::ShowHelp() {
    form5()->ShowModal(form1());
}

void Application::ShowDevelopers() {
    form6()->ShowModal(form1());
}

void Application::Shutdown() {
    if (shuttingDown_) {
        return;
    }
    // Set before any other step, so a handler that calls Shutdown again during the steps below
    // returns at once.
    shuttingDown_ = true;
    music_->Close();
    hotTen_->Abort();
    if (platform_.dealTransfer) {
        platform_.dealTransfer->CancelTransfer();
    }
    for (QWidget* window : std::initializer_list<QWidget*>{
             form6_.get(), form5_.get(), form4_.get(), form3_.get(), form2_.get(), form1_.get()}) {
        // Windows never made are null and skipped; the rest are only hidden and stay alive until
        // UnloadWindows.
        if (window) {
            window->hide();
        }
    }
    if (platform_.quit) {
        platform_.quit();
    } else {
        // Ends every event loop, the nested ones of modal windows included.
        QCoreApplication::exit(0);
    }
}

void Application::UnloadWindows() {
    // Only windows that exist are reset and logged; with just Form1 and Form2 made, the log gains
    // "Form2" then "Form1", and a second call adds nothing.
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
