/*
 * Runs the interactive update: a yes/no dialog, then either every file converted in batch order or
 * a pick menu where the user converts files one at a time. Program.BatchMode chooses the path and
 * also drops the welcome lines. Program.ConvertedAny, read after either path, decides whether the
 * closing instructions are shown.
 */
#include "update/update_sequence.h"

#include <memory>
#include <vector>

#include "textui/dialog.h"
#include "textui/pick_menu.h"
#include "update/conversion.h"
#include "update/program_state.h"

void AskToUpdate(FileServices& files) {
  auto dialog = std::make_unique<DialogBox>();
  DialogInit(*dialog, {kEnter, kEsc, 'N', 'Y'});
  if (!Program.BatchMode) {
    DialogAddLine(*dialog, "Welcome to the TIRVEN update utility");
    DialogAddLine(*dialog, "");
  }
  DialogAddLine(*dialog, "Do you want to update the TIRVEN version 4.33/5.x/6.x");
  DialogAddLine(*dialog, "configuration files to version " + TargetVersion + " format ?");
  DialogAddButton(*dialog, "Yes");
  DialogAddButton(*dialog, "No");
  const char answer = DialogRun(*dialog);
  DialogDone(*dialog);
  dialog.reset();
  // Only an answer of 'Y' goes on; any other key or button returns without converting anything.
  if (answer != 'Y') return;

  if (Program.BatchMode) {
    // Batch mode goes on whatever each file's outcome, unless the user
    // gave up waiting for another run: the next file would wait for it too.
    for (const ConversionSpec* spec : SpecsInBatchOrder()) {
      if (!ConvertFile(*spec, files)) break;
    }
  } else {
    RunConversionMenu(files);
  }
  if (Program.ConvertedAny) ShowFinishSteps();
}

void RunConversionMenu(FileServices& files) {
  auto menu = std::make_unique<PickMenu>();
  MenuInit(*menu, 31, 11, 53, 19, "Convert -> " + TargetVersion);
  const std::vector<const ConversionSpec*> items = SpecsInMenuOrder();
  for (size_t k = 1; k <= items.size(); ++k) {
    const ConversionSpec& spec = *items[k - 1];
    // Items are numbered from 1, so item k sits on row 1 + k; the first item is on row 2.
    menu->AddItem(2, 1 + static_cast<int>(k), spec.MenuText, spec.MenuDescription);
  }
  MenuCentre(*menu);
  MenuOpen(*menu);
  uint8_t choice = 1;
  MenuRun(*menu, choice);
  // MenuRun writes the pick back into choice: 0 leaves the menu, and any other value is a 1-based
  // index into items.
  while (choice != 0) {
    MenuDeactivate(*menu);
    ConvertFile(*items[choice - 1], files);
    MenuActivate(*menu);
    MenuRun(*menu, choice);
  }
  MenuClose(*menu);
}

void ShowFinishSteps() {
  DialogBox dialog;
  DialogInit(dialog, {kEnter, kEsc});
  dialog.Align = 1;
  DialogAddLine(dialog, "Please finish the updating procedure with the following steps");
  DialogAddLine(dialog, "");
  DialogAddLine(dialog, "  Run KORBA");
  DialogAddLine(dialog, "  Run TSETUP Index");
  DialogAddButton(dialog, "Ok");
  DialogRun(dialog);
  DialogDone(dialog);
}
