# Resources of the window layer's sample application (the tests' stand-in
# for the graphical client's English language library).
STRINGTABLE
  128 "Sample\nSample"
  129 "Hub\nHub"
  130 "Details\nDetails"
  133 "Toggles\nToggles"
  200 "A string with \"quotes\"\tand a tab"
END

MENU 128
  POPUP "&File"
    MENUITEM 57600 "&New"
    SEPARATOR
    MENUITEM 57665 "E&xit"
  END
  POPUP "&Actions"
    MENUITEM 32771 "&View command"
    MENUITEM 32772 "&Frame command"
    MENUITEM 32773 "&Application command"
    MENUITEM 32774 "&Document command"
    MENUITEM 32775 "&Unhandled command" GRAYED
  END
END

MENU 129
  POPUP "&Window"
    MENUITEM 32780 "&Hub"
    MENUITEM 32781 "&Details"
    MENUITEM 59393 "&Status Bar"
  END
END

MENU 130
  POPUP "&Details"
    MENUITEM 32782 "&Refresh"
  END
END

DIALOG 300 200 120 "Choose a kind"
  GROUPBOX 0 7 7 120 62 "Kind"
  RADIOBUTTON 1760 14 20 100 10 "&Incremental" GROUP
  RADIOBUTTON 1761 14 34 100 10 "&Selective"
  RADIOBUTTON 1762 14 48 100 10 "&Always"
  LTEXT 0 7 76 40 10 "&Node:"
  EDITTEXT 1686 50 74 80 12
  CHECKBOX 1700 7 92 120 10 "&Remember"
  PUSHBUTTON 1 140 7 50 14 "OK" DEFAULT
  PUSHBUTTON 2 140 24 50 14 "Cancel"
END

DIALOG 301 220 140 "Details"
  LTEXT 0 7 7 200 10 "Objects on the server"
  TREEVIEW 1500 7 20 100 110
  LISTVIEW 1736 112 20 100 110 REPORT
END

DIALOG 310 240 560 "Tall form"
  LTEXT 0 7 7 200 10 "Higher than the screen"
  EDITTEXT 1700 7 20 100 12
  EDITTEXT 1701 7 280 100 12
  EDITTEXT 1702 7 530 100 12
  PUSHBUTTON 1703 120 530 50 14 "Last"
END

DIALOG 302 180 60 "Hub"
  LTEXT 1290 7 7 160 10 "The hub form" CENTER
  COMBOBOX 1163 7 22 100 60 DROPDOWNLIST
  PROGRESS 1219 7 40 160 10
END

DIALOG 303 200 20 "Backup bar"
  PUSHBUTTON 32790 4 3 50 14 "&Backup"
  PUSHBUTTON 32791 58 3 50 14 "&Options"
  PUSHBUTTON 32792 112 3 50 14 "&Help"
END

DIALOG 304 260 150 "Selection"
  TREEVIEW 1501 7 7 120 130
  LISTVIEW 1737 132 7 120 130 REPORT
END

BITMAP 157 "pictures/state.bmp"
BITMAP 173 "pictures/objects.bmp"

DIALOG 305 200 100 "About"
  LTEXT 1290 7 7 120 12 "Backup-Archive Client"
  LTEXT 1503 7 24 120 10 "0 failed"
  PUSHBUTTON 1400 7 40 50 20 "Owner" OWNERDRAW
  PUSHBUTTON 1401 70 40 50 20 "" OWNERDRAW
  PUSHBUTTON 1 140 7 50 14 "OK" DEFAULT
END

BITMAP 180 "pictures/up.bmp"
BITMAP 181 "pictures/down.bmp"

DIALOG 306 180 80 "General"
  LTEXT 0 7 7 40 10 "&Node:"
  EDITTEXT 1686 50 5 80 12
  LTEXT 0 7 24 40 10 "&Retries:"
  EDITTEXT 1687 50 22 40 12
END

DIALOG 307 180 80 "Trace"
  LTEXT 0 7 7 60 10 "&Size (MB):"
  EDITTEXT 1710 70 5 40 12
  UPDOWN 1711 112 4 24 14 AUTOBUDDY
END

MENU 131
  POPUP "Context"
    MENUITEM 32771 "&View command"
    MENUITEM 32774 "&Document command"
    SEPARATOR
    MENUITEM 32775 "&Unhandled command" GRAYED
  END
END

# The sample frame's toolbar: the view's, the frame's and the document's
# commands and, after a gap, one nobody handles. Toolbar 132 asks for more
# pictures than its bitmap holds.
TOOLBAR 128 16 15
  BUTTON 32771
  BUTTON 32772
  BUTTON 32774
  SEPARATOR
  BUTTON 32775
END
BITMAP 128 "pictures/toolbar.bmp"
TOOLBAR 132 32 15
  BUTTON 32771
  BUTTON 32772
  BUTTON 32774
END
BITMAP 132 "pictures/toolbar.bmp"

# A frame whose menu and toolbar follow their command handlers: a mode that
# shows checked, a command held disabled, an item that names itself, and
# the View menu's toggles of the toolbar and status bar (the status bar's
# item starts grayed, as in the client's menu).
MENU 133
  POPUP "&Actions"
    MENUITEM 32771 "&View command"
    MENUITEM 32775 "&Unhandled command"
    MENUITEM 32776 "&Mode"
    MENUITEM 32777 "&Locked"
    MENUITEM 32778 "&Label"
  END
  POPUP "&View"
    MENUITEM 59392 "&Toolbar"
    MENUITEM 59393 "&Status Bar" GRAYED
  END
END
TOOLBAR 133 16 15
  BUTTON 32771
  BUTTON 32776
  BUTTON 32777
END
BITMAP 133 "pictures/toolbar.bmp"

# A list of name and value columns, as the policy information shows them.
DIALOG 308 220 90 "Policy"
  LISTBOX 1740 7 7 206 76
END

# Edits and combo boxes with a length limit.
DIALOG 309 200 80 "Limits"
  EDITTEXT 1686 7 5 120 12
  COMBOBOX 1247 7 22 120 60
  COMBOBOX 1163 7 40 120 60 DROPDOWNLIST
END
