# The graphical client's English language library ("vdc30enu.dll"): the
# menus, the form and dialog templates and the strings of the windows it
# has so far. Texts set at run time come from the message repository.
STRINGTABLE
  108 "Backup-Archive Client\nClient"
  111 "Backup-Archive Client\nHub"
  12200 "&File"
  12202 "&Connection Information"
  12203 "E&xit"
  12210 "&Edit"
  12211 "&Preferences..."
  12220 "&Actions"
  12221 "&Backup"
  12222 "&Restore"
  12223 "Restart &Interrupted Restore"
  12224 "&Archive"
  12225 "Re&trieve"
  12226 "&Incremental Backup"
  12230 "&Utilities"
  12231 "Change &Password..."
  12232 "&Access Authorisation..."
  12233 "Act on &Node..."
  12234 "Show P&olicy Information..."
  12235 "&Delete Archives..."
  12236 "Delete &File Spaces..."
  12240 "&View"
  12252 "&Toolbar"
  12253 "&Status Bar"
  12260 "&Window"
  12262 "&Cascade"
  12270 "&Help"
  12274 "&Help Topics"
  12273 "&How Do I..."
  12275 "&Getting Started"
  12277 "&About Backup-Archive Client..."
END

MENU 108
  POPUP "&File"
    MENUITEM 32830 "&Connection Information"
    SEPARATOR
    MENUITEM 57665 "E&xit"
  END
  POPUP "&Edit"
    MENUITEM 32772 "&Preferences..." GRAYED
  END
  POPUP "&Actions"
    MENUITEM 32784 "&Backup"
    MENUITEM 32837 "&Incremental Backup"
    MENUITEM 32785 "&Restore"
    MENUITEM 32828 "Restart &Interrupted Restore"
    MENUITEM 32787 "&Archive"
    MENUITEM 32788 "Re&trieve"
  END
  POPUP "&Utilities"
    MENUITEM 32789 "Change &Password..."
    MENUITEM 32790 "&Access Authorisation..."
    MENUITEM 32791 "Act on &Node..."
    MENUITEM 32792 "Show P&olicy Information..."
    MENUITEM 32825 "&Delete Archives..."
    MENUITEM 32793 "Delete &File Spaces..."
  END
  POPUP "&View"
    MENUITEM 59393 "&Status Bar" GRAYED
  END
  POPUP "&Window"
    MENUITEM 57650 "&Cascade" GRAYED
  END
  POPUP "&Help"
    MENUITEM 32831 "&Help Topics"
    MENUITEM 32835 "&How Do I..."
    MENUITEM 32832 "&Getting Started"
    SEPARATOR
    MENUITEM 57664 "&About Backup-Archive Client..."
  END
END

# Splash and About: 1288 is the picture's area, 1290 the status or version
# line (placed by the dialog).
DIALOG 100 200 200 "About Backup-Archive Client"
  LTEXT 1288 0 0 200 160 "VELD Backup-Archive Client" CENTER
  LTEXT 1290 7 180 186 10 ""
  PUSHBUTTON 1 75 184 50 12 "OK" HIDDEN DEFAULT
END

# Sign-on: node name and password.
DIALOG 110 230 112 "Sign On"
  LTEXT 1150 7 7 216 10 ""
  LTEXT 1002 7 26 70 10 ""
  EDITTEXT 1000 80 24 140 12
  LTEXT 1291 7 44 70 10 ""
  EDITTEXT 1005 80 42 140 12 PASSWORD
  PUSHBUTTON 1 20 90 55 14 "" DEFAULT
  PUSHBUTTON 2 87 90 55 14 ""
  PUSHBUTTON 1777 154 90 55 14 ""
END

# The password alone, for a known node.
DIALOG 123 230 100 "Sign On"
  LTEXT 1151 7 7 216 10 ""
  LTEXT 1244 7 26 70 10 ""
  LTEXT 1152 80 26 140 10 ""
  LTEXT 0 7 44 70 10 "Password:"
  EDITTEXT 1153 80 42 140 12 PASSWORD
  PUSHBUTTON 1 20 78 55 14 "" DEFAULT
  PUSHBUTTON 2 87 78 55 14 ""
  PUSHBUTTON 1779 154 78 55 14 ""
END

# Registration of a new node: password twice and the contact.
DIALOG 142 240 132 "Register"
  LTEXT 1232 7 7 226 10 ""
  LTEXT 0 7 24 80 10 "Node:"
  LTEXT 1465 90 24 140 10 ""
  LTEXT 1231 7 42 80 10 ""
  EDITTEXT 1235 90 40 140 12 PASSWORD
  LTEXT 1230 7 60 80 10 ""
  EDITTEXT 1236 90 58 140 12 PASSWORD
  LTEXT 1234 7 78 80 10 ""
  EDITTEXT 1233 90 76 140 12
  PUSHBUTTON 1 25 108 55 14 "" DEFAULT
  PUSHBUTTON 2 92 108 55 14 ""
  PUSHBUTTON 1778 159 108 55 14 ""
END

# Changing an expired or a known password.
DIALOG 201 240 132 "Change Password"
  LTEXT 1316 7 7 226 10 ""
  LTEXT 1317 7 24 80 10 ""
  LTEXT 1318 90 24 140 10 ""
  LTEXT 1321 7 42 80 10 ""
  EDITTEXT 1319 90 40 140 12 PASSWORD
  LTEXT 1322 7 60 80 10 ""
  EDITTEXT 1320 90 58 140 12 PASSWORD
  LTEXT 1323 7 78 80 10 ""
  EDITTEXT 1324 90 76 140 12 PASSWORD
  PUSHBUTTON 1 25 108 55 14 "" DEFAULT
  PUSHBUTTON 2 92 108 55 14 ""
  PUSHBUTTON 1771 159 108 55 14 ""
END

# Server and session information.
DIALOG 3058 250 150 "Connection Information"
  LTEXT 1696 7 7 236 10 ""
  LTEXT 1697 7 22 100 10 ""
  LTEXT 1698 110 22 133 10 ""
  LTEXT 1699 7 35 100 10 ""
  LTEXT 1700 110 35 133 10 ""
  LTEXT 1701 7 48 100 10 ""
  LTEXT 1702 110 48 133 10 ""
  LTEXT 1703 7 61 100 10 ""
  LTEXT 1704 110 61 133 10 ""
  LTEXT 1705 7 74 100 10 ""
  LTEXT 1706 110 74 133 10 ""
  LTEXT 1707 7 87 100 10 ""
  LTEXT 1708 110 87 133 10 ""
  LTEXT 1709 7 100 100 10 ""
  LTEXT 1710 110 100 133 10 ""
  LTEXT 1711 7 113 100 10 ""
  LTEXT 1712 110 113 133 10 ""
  PUSHBUTTON 1 60 130 55 14 "" DEFAULT
  PUSHBUTTON 1772 135 130 55 14 ""
END

# The hub: the picture's area and the four work buttons with help.
DIALOG 122 220 170 "Hub"
  LTEXT 1289 0 0 220 170 ""
  LTEXT 0 10 8 200 12 "VELD Backup-Archive Client" CENTER
  PUSHBUTTON 1007 60 34 100 18 "&Backup"
  PUSHBUTTON 1011 60 58 100 18 "&Restore"
  PUSHBUTTON 1009 60 82 100 18 "&Archive"
  PUSHBUTTON 1013 60 106 100 18 "Re&trieve"
  PUSHBUTTON 1015 60 140 100 14 "&Help"
END

# The trace window.
DIALOG 3059 300 160 "Trace"
  LISTBOX 1714 7 7 286 126
  PUSHBUTTON 1715 120 140 60 14 ""
END

# The backup window and the panes of the selection windows: the selection
# state pictures (the list pane's strip is the tree's moved one place on),
# the object pictures, the list pane's context menu, the backup dialog bar
# and the backup frame's document strings.
BITMAP 157 "pictures/selstate.bmp"
BITMAP 159 "pictures/selstate-list.bmp"
BITMAP 173 "pictures/objects.bmp"
MENU 3087
  POPUP "List"
    MENUITEM 32820 "&Select"
    MENUITEM 32821 "&Deselect"
    SEPARATOR
    MENUITEM 32794 "Sort by &Name"
    MENUITEM 32796 "Sort by Si&ze"
    MENUITEM 32797 "Sort by &Date"
  END
END
DIALOG 102 300 22 "Backup"
  COMBOBOX 1163 4 4 110 60 DROPDOWNLIST
  PUSHBUTTON 1142 120 3 50 14 "&Backup"
  PUSHBUTTON 1165 174 3 30 14 "&Options"
  PUSHBUTTON 1144 208 3 50 14 "&Estimate"
  PUSHBUTTON 1770 262 3 34 14 "&Help"
END
STRINGTABLE
  152 "Backup\nBackup"
END
