/* SPDX-License-Identifier: GPL-3.0-or-later */
// Plays back a verified Hot Ten game: the server sends each move with the cells it changed (its
// own rules worked them out), so this page only shows tiles, at the pace the moves were made.
"use strict";

(function () {
    const params = new URLSearchParams(window.location.search);
    const board = document.getElementById("board");
    const who = document.getElementById("who");
    const button = document.getElementById("play");
    const slider = document.getElementById("position");
    const clock = document.getElementById("clock");
    const status = document.getElementById("status");

    let game = null;
    let cells = [];
    let position = 0; // moves applied
    let timer = null;

    function seconds(tenths) {
        return Math.floor(tenths / 10) + "," + (tenths % 10);
    }

    function tileSource(tile) {
        return "/tiles/" + (tile < 10 ? "0" : "") + tile + ".svg";
    }

    function setTile(index, tile) {
        const cell = cells[index - 1];
        if (cell && cell.dataset.tile !== String(tile)) {
            cell.src = tileSource(tile);
            cell.dataset.tile = String(tile);
        }
    }

    function apply(step) {
        for (const change of step.c) {
            setTile(change[0], change[1]);
        }
    }

    function showPosition() {
        slider.value = String(position);
        clock.textContent = seconds(position > 0 ? game.steps[position - 1].t : 0) + " с";
        status.textContent = "Хід " + position + " з " + game.steps.length;
        board.dataset.position = String(position);
    }

    function seek(target) {
        for (let index = 1; index <= cells.length; ++index) {
            setTile(index, 0);
        }
        position = 0;
        while (position < target) {
            apply(game.steps[position]);
            ++position;
        }
        showPosition();
    }

    function pause() {
        if (timer !== null) {
            window.clearTimeout(timer);
            timer = null;
        }
        button.textContent = "Грати";
    }

    function schedule() {
        if (position >= game.steps.length) {
            pause();
            return;
        }
        const previous = position > 0 ? game.steps[position - 1].t : 0;
        timer = window.setTimeout(function () {
            apply(game.steps[position]);
            ++position;
            showPosition();
            schedule();
        }, (game.steps[position].t - previous) * 100);
    }

    function play() {
        if (position >= game.steps.length) {
            seek(0);
        }
        button.textContent = "Пауза";
        schedule();
    }

    // How the game was played, so that a reader can judge the time as players do.
    function showFigures(figures) {
        if (!figures) {
            return;
        }
        const list = document.getElementById("figures");
        const decimal = function (value) {
            return String(value).replace(".", ",");
        };
        const rows = [
            ["Ходів", figures.moves],
            ["Відкриттів", figures.openings],
            ["Прапорців", figures.flags],
            ["Прапорців навмання", figures.blind],
            ["Ходів за секунду, найбільше", figures.peak],
            ["Ходів за секунду, в середньому", decimal(Number(figures.sustained).toFixed(1))],
            ["Зусилля поля, ходів", figures.effort]
        ];
        rows.forEach(function (row) {
            const term = document.createElement("dt");
            term.textContent = row[0];
            const value = document.createElement("dd");
            value.textContent = String(row[1]);
            list.appendChild(term);
            list.appendChild(value);
        });
        list.hidden = false;
    }

    function show(loaded) {
        game = loaded;
        who.textContent = game.name + " — " + seconds(game.tenths) + " с";
        showFigures(game.figures);
        board.style.gridTemplateColumns = "repeat(" + game.cols + ", 1fr)";
        board.style.maxWidth = game.cols * 32 + "px";
        const fragment = document.createDocumentFragment();
        for (let index = 0; index < game.rows * game.cols; ++index) {
            const cell = document.createElement("img");
            cell.src = tileSource(0);
            cell.alt = "";
            cell.dataset.tile = "0";
            fragment.appendChild(cell);
            cells.push(cell);
        }
        board.appendChild(fragment);
        slider.max = String(game.steps.length);
        slider.disabled = false;
        button.disabled = false;
        button.addEventListener("click", function () {
            if (timer !== null) {
                pause();
            } else {
                play();
            }
        });
        slider.addEventListener("input", function () {
            pause();
            seek(Number(slider.value));
        });
        // ?step=N opens the game paused after its N-th move; otherwise it plays from the start.
        const step = params.get("step");
        if (step !== null) {
            seek(Math.max(0, Math.min(game.steps.length, Number(step) || 0)));
        } else {
            showPosition();
            play();
        }
    }

    const level = params.get("level") || "";
    const place = params.get("place") || "";
    window.fetch("/replay/" + encodeURIComponent(level) + "/" + encodeURIComponent(place) + ".json")
        .then(function (reply) {
            return reply.ok ? reply.json() : Promise.reject(reply.status);
        })
        .then(show)
        .catch(function () {
            status.textContent = "Для цього місця немає перегляду гри.";
        });
})();
