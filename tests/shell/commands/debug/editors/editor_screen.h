// What a terminal of the console's size shows after an editor's output, row by row, read through libvterm.
#pragma once

#include <vterm.h>

#include <string>
#include <vector>

inline std::vector<std::string> EditorScreenRows(const std::string& Output, int Rows = 25, int Columns = 80) {
  VTerm* Terminal = vterm_new(Rows, Columns);
  vterm_set_utf8(Terminal, 1);
  VTermScreen* Cells = vterm_obtain_screen(Terminal);
  vterm_screen_reset(Cells, 1);
  vterm_input_write(Terminal, Output.data(), Output.size());
  std::vector<std::string> Lines;
  for (int Row = 0; Row < Rows; ++Row) {
    std::string Line;
    for (int Column = 0; Column < Columns; ++Column) {
      VTermScreenCell Cell;
      vterm_screen_get_cell(Cells, {Row, Column}, &Cell);
      Line += Cell.chars[0] ? char(Cell.chars[0]) : ' ';
    }
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    Lines.push_back(Line);
  }
  vterm_free(Terminal);
  return Lines;
}

// One row's cells as '#' where their background differs from the row's first cell's, '.' elsewhere: the band
// of a highlighted block.
inline std::string EditorScreenBand(const std::string& Output, int Row, int Rows = 25, int Columns = 80) {
  VTerm* Terminal = vterm_new(Rows, Columns);
  vterm_set_utf8(Terminal, 1);
  VTermScreen* Cells = vterm_obtain_screen(Terminal);
  vterm_screen_reset(Cells, 1);
  vterm_input_write(Terminal, Output.data(), Output.size());
  VTermScreenCell First;
  vterm_screen_get_cell(Cells, {Row, 0}, &First);
  std::string Band;
  for (int Column = 0; Column < Columns; ++Column) {
    VTermScreenCell Cell;
    vterm_screen_get_cell(Cells, {Row, Column}, &Cell);
    Band += vterm_color_is_equal(&Cell.bg, &First.bg) ? '.' : '#';
  }
  vterm_free(Terminal);
  return Band;
}
