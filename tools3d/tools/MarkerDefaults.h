#pragma once

class QWidget;

// "Set default marker properties..." of the 3-D forms: the stored defaults
// for new markers shown in a "Marker properties" dialog and written back on
// OK. A stored value of the wrong type shows as the key's default; the
// radius is written only when the typed diameter converts.
void editDefaultMarkerProperties(QWidget *parent);
