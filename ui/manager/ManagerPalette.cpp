#include "ui/manager/ManagerPalette.h"

#include "kit/Palette.h"

namespace sorvanto {

QColor ManagerPalette::sheetTop() { return Palette::withOpacity(Palette::surfaceTop(), Palette::kSurfaceOpacity); }
QColor ManagerPalette::sheetBottom() {
    return Palette::withOpacity(Palette::surfaceBottom(), Palette::kSurfaceOpacity);
}
QColor ManagerPalette::footer() { return Palette::surfaceInset(); }
QColor ManagerPalette::splitter() { return Palette::separator(); }
QColor ManagerPalette::selectedRow() { return Palette::surfaceSelection(); }
QColor ManagerPalette::hoverRow() { return Palette::surfaceHover(); }
QColor ManagerPalette::primaryText() { return Palette::textPrimary(); }
QColor ManagerPalette::secondaryText() { return QColor(190, 200, 226); }
QColor ManagerPalette::footerDetail() { return secondaryText(); }
QColor ManagerPalette::controlFill() { return Palette::controlFill(); }
QColor ManagerPalette::accent() { return Palette::blueAccent(); }
QColor ManagerPalette::checkbox() { return Palette::blueAccent(); }
QColor ManagerPalette::badge() { return Palette::blueAction(); }
QColor ManagerPalette::primary() { return Palette::blueAction(); }
QColor ManagerPalette::primaryBottom() { return Palette::blueActionBottom(); }
QColor ManagerPalette::primaryDisabled() { return Palette::blueActionDisabled(); }
QColor ManagerPalette::glassStroke() { return Palette::glassStroke(); }

}  // namespace sorvanto
