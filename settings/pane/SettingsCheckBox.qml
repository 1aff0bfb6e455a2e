import QtQuick
import Sorvanto.Kit

// Every toggle of the Settings window draws with the kit's checkbox row, so that the pages other
// parts of the application bring look the same as the Settings panes' own.
CheckboxRow {}
