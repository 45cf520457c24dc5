// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "records/transfer.h"
#include "screens/links.h"
#include "shell/main_module.h"
#include "shell/media/media_player.h"
#include "sound/wav_player.h"

namespace dravik {

class BackgroundMusic;
class DealSupply;
class EnterPressesButtons;
class Form1;
class Form2;
class Form3;
class Form4;
class Form5;
class Form6;
class HotTenFlow;
class SoundEffects;
class UniformRandom;

// The pieces of the desktop the game talks to. Tests hand in fakes; Real() gives the Qt ones.
struct Platform {
    std::unique_ptr<MediaPlayer> musicPlayer;
    std::unique_ptr<WavPlayer> wavPlayer;
    std::unique_ptr<Transfer> transfer;
    // The transfer that fetches deals ahead, apart from the Hot Ten's; none means the game
    // always deals by itself.
    std::unique_ptr<Transfer> dealTransfer;
    std::unique_ptr<LinkOpener> linkOpener;
    // Uniform numbers in [0, 1); empty means the game's generator, seeded from the time of day.
    std::function<double()> random;
    // Ends the event loop; empty means QCoreApplication::exit.
    std::function<void()> quit;
    // Starts what the main menu need not wait for (the sound device); run once the menu shows.
    std::function<void()> startAfterMenu;

    static Platform Real();
};

// The running game: the shared state, the desktop pieces and the six windows, from start-up to
// shutdown. The main menu is made at start-up; each other window is made the first time it is
// needed, so that the menu shows without waiting for windows the player may never open.
class Application {
  public:
    Application(std::string appFolder, std::string recordsBaseUrl, Platform platform);
    ~Application();

    // Creates the main menu, runs its start-up and shows it.
    void Start();

    // Ends the program once: closes the music, hides every window and ends the event loop.
    // Further calls do nothing. The windows themselves are unloaded by UnloadWindows once the
    // event loop has returned, so that no handler still running loses its window.
    void Shutdown();
    bool shuttingDown() const { return shuttingDown_; }
    // Destroys the windows that exist, from Form6 down to Form1.
    void UnloadWindows();

    MainModule& state() { return state_; }
    BackgroundMusic& music() { return *music_; }
    HotTenFlow& hotTen() { return *hotTen_; }
    SoundEffects& sounds() { return *sounds_; }
    const std::string& appFolder() const { return appFolder_; }

    Form1* form1() const { return form1_.get(); }
    // The other windows, each made hidden on the first call.
    Form2* form2();
    Form3* form3();
    Form4* form4();
    Form5* form5();
    Form6* form6();
    // The minefield window if it has been made, else null; never makes it.
    Form2* loadedForm2() const { return form2_.get(); }

    // Called by the main menu.
    void SeedRandom();
    // Fetches a deal for `level` in the background, once the main menu has shown.
    void PrefetchDeal(int level);
    void StartGame();
    void ShowHelp();
    void ShowDevelopers();

    // Names of windows in the order they were unloaded, for checks from outside.
    const std::vector<QString>& unloadLog() const { return unloadLog_; }

  private:
    double NextRandom();

    std::string appFolder_;
    MainModule state_;
    Platform platform_;
    std::unique_ptr<UniformRandom> ownRandom_;
    std::unique_ptr<SoundEffects> sounds_;
    std::unique_ptr<BackgroundMusic> music_;
    std::unique_ptr<HotTenFlow> hotTen_;
    std::unique_ptr<DealSupply> deals_;
    std::unique_ptr<EnterPressesButtons> enterPressesButtons_;
    bool menuShown_ = false;

    std::unique_ptr<Form1> form1_;
    std::unique_ptr<Form2> form2_;
    std::unique_ptr<Form3> form3_;
    std::unique_ptr<Form4> form4_;
    std::unique_ptr<Form5> form5_;
    std::unique_ptr<Form6> form6_;

    bool shuttingDown_ = false;
    std::vector<QString> unloadLog_;
};

}  // namespace dravik
