#pragma once
// The tray icon: the application's mark in the pixel size of the primary monitor, coloured for the usage
// alert, with three level bars that move while a refresh runs.
#include <array>
#include <span>
#include <optional>

#include "render/canvas.hpp"

namespace meterly {

// The side of the stored image used at a monitor scale (DPI / 96): the first of 16, 20, 24, 32, 40, 48, 64
// at least 16 x scale (rounded), 64 beyond that; 16 when the scale is unknown.
int trayIconSide(std::optional<double> scale);

// The icon as straight-alpha RGBA. Alert level 0 is the orange mark with the bars as holes, 1 paints the bars
// deep red on the orange mark, 2 is a red mark with the bars as holes. Each bar level is the fraction (clamped to
// 0..1) of its bar's full height; 1, 1, 1 is the still icon.
RgbaImage renderTrayIcon(std::optional<double> monitorScale, int alertLevel, std::array<float, 3> barLevels);
// The same at one of the sides the icon is drawn at (trayIconSides); another side draws the next larger one.
RgbaImage renderTrayIconAtSide(int side, int alertLevel, std::array<float, 3> barLevels);
// Every side the icon is drawn at, smallest first: what a panel that picks its own size is offered.
std::span<const int> trayIconSides();

// The bar levels of the busy animation `seconds` after it started: each bar swings between 0.35 and 1 with
// its own phase.
std::array<float, 3> trayBusyLevels(float seconds);

}  // namespace meterly
