// The hardware capture button: presses set m_bButtonPressed, which timer 1 polls.
#include "mainwnd/TrelvixDlg.h"

#include "button/ButtonMonitor.h"
#include "button/ButtonNotify.h"
#include "button/CameraKey.h"

void CTrelvixDlg::StartHardwareButton()
{
    g_pButtonFlag = &m_bButtonPressed;
    StartButtonPressDetection();
    // Many microscopes report their snapshot button through the camera itself.
    StartCameraKeyDetection(std::string());
}
