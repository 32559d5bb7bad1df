#pragma once
// Opening the description viewer from the product grid.

class QWidget;
class TDataSource;

// Whether a double click opens the viewer: only with a data source and only in grid column 3,
// counting the row indicator as column 0 (so the third data column as the user sees the columns,
// whichever column stands there).
bool OpensDescriptionViewer(bool hasDataSource, int gridColumn);

// Shows the description of the current record of source in a new modal viewer owned by owner and
// destroys the window once it has closed, whatever happened while it was open. editorIsActive
// (may be null) is true while the window is shown.
void ShowDescriptionViewer(QWidget *owner, TDataSource *source, bool *editorIsActive);
