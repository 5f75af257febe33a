// Norvane's window program: the application object, the main window Form1,
// then the hidden info window, and the message loop until Form1 closes.
// It takes no arguments of its own; Qt reads its platform options.
#include "settings/exclusion_store.h"
#include "settings/settings_location.h"
#include "ui/application.h"
#include "ui/info.h"
#include "ui/main.h"

int main(int argc, char** argv) {
  norvane::Application application(argc, argv);
  norvane::TForm1 form1{
      norvane::ExclusionStore(norvane::LocateSettingsFile(norvane::SettingsSurroundings::OfThisProcess()))};
  norvane::TInfoFenster info_fenster;
  form1.SetInfoFenster(&info_fenster);
  form1.show();
  return application.exec();
}
