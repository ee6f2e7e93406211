// Translation layer of the page: the English and Danish tables, the lookup `t`,
// the formatters of the current language, the Danish wording of engine problems
// and the language choice. A plain script, loaded before app.js, so every name
// declared here is a global of the page.
'use strict';

const languages = ['en', 'da'];
const localeOf = { en: 'en-US', da: 'da-DK' };
const storageKey = 'tarvolin-language';
let currentLanguage = 'en';
const languageListeners = [];

const dictionaries = {
  en: {
    "html.primary": "Primary",
    "html.files": "Files",
    "html.transfers": "Transfers",
    "html.saved-servers": "Saved servers",
    "html.not-connected": "Not connected",
    "html.workspace-navigation": "Workspace navigation",
    "html.workspace": "WORKSPACE",
    "html.ai-troubleshooting-shortcut": "Ondri AI (⌘J / Ctrl+J)",
    "html.ai-troubleshooting": "Ondri AI",
    "html.help-and-support": "Help and support",
    "html.help-support": "Help & support",
    "html.switch-to-light-appearance": "Switch to light appearance",
    "html.light-appearance": "Light appearance",
    "html.language": "Language",
    "html.built-to-move": "Built to move.",
    "html.server-connections": "Server connections",
    "html.new-connection-tab-t-ctrl": "New connection tab (⌘⇧T / Ctrl+Shift+T). Switch tabs with ⌘⌥← → or Ctrl+PageUp/PageDown.",
    "html.new-connection-tab": "New connection tab",
    "html.file-workspace": "FILE WORKSPACE",
    "html.quick-connect": "Quick connect",
    "html.protocol": "Protocol",
    "html.connection-protocol": "Connection protocol",
    "html.host": "Host",
    "html.username": "Username",
    "html.password": "Password",
    "html.password-optional-with-ssh-key": "Password (optional with SSH key)",
    "html.port": "Port",
    "html.sftp-uses-your-ssh-key": "SFTP uses your SSH key or agent, or the password if you type one. Choose a specific key in Saved servers.",
    "html.settings": "Settings",
    "html.settings-shortcut": "Settings (⌘, / Ctrl+,)",
    "html.show-hidden": "Show hidden",
    "html.disconnect": "Disconnect",
    "html.activity-log": "Activity log",
    "html.connection-and-transfer-activity": "Connection and transfer activity",
    "html.stop": "Stop",
    "html.compare-folders": "Compare folders…",
    "html.compare": "Compare",
    "html.mark-differences-directly-in-both": "Mark differences directly in both panels. Only the folder level on screen is compared.",
    "html.show-only-differences": "Show only differences",
    "html.ignore-small-time-differences-ftp": "Ignore small time differences (FTP/FAT, DST)",
    "html.select-differences": "Select differences",
    "html.selects-the-differing-rows-in": "Selects the differing rows in the panel you used last, ready for F5 or Transfer",
    "html.sync-profiles-open": "Sync profiles…",
    "html.compare-the-two-open-folders": "Compare the two open folders before transferring files.",
    "html.local-workspace": "LOCAL WORKSPACE",
    "html.this-computer": "This computer",
    "html.local-folder-actions": "Local folder actions",
    "html.sync-browsing": "Sync browsing",
    "html.open-go-up-and-go": "Open, go up and go back in both panels together. Available when a server is connected.",
    "html.new-folder": "New folder",
    "html.refresh": "Refresh",
    "html.watch-and-upload-to-server": "Watch and upload to server…",
    "html.local-folder-tabs": "Local folder tabs",
    "html.new-tab-t-ctrl-t": "New tab (⌘T / Ctrl+T)",
    "html.new-local-tab": "New local tab",
    "html.previous-local-folder": "Previous local folder",
    "html.next-local-folder": "Next local folder",
    "html.parent-local-folder": "Parent local folder",
    "html.local-path": "Local path",
    "html.bookmark-this-folder-d-ctrl": "Bookmark this folder (⌘D / Ctrl+D)",
    "html.bookmark-this-folder": "Bookmark this folder",
    "html.open": "Open",
    "html.recent-local-folders": "Recent local folders",
    "html.bookmarks": "Bookmarks",
    "html.local-bookmarks": "Local bookmarks",
    "html.browse": "Browse…",
    "html.extract-selected": "Extract selected…",
    "html.close-archive": "Close archive",
    "html.find-in-this-folder": "Find in this folder…",
    "html.find-local-files": "Find local files",
    "html.sort-local-files": "Sort local files",
    "html.name-a-z": "Name (A–Z)",
    "html.name-z-a": "Name (Z–A)",
    "html.size-largest": "Size (largest)",
    "html.size-smallest": "Size (smallest)",
    "html.modified-newest": "Modified (newest)",
    "html.modified-oldest": "Modified (oldest)",
    "html.search-subfolders": "Search subfolders…",
    "html.search-local-subfolders-by-name": "Search local subfolders by name",
    "html.search-local-subfolders": "Search local subfolders",
    "html.how-to-match-local-names": "How to match local names",
    "html.contains": "Contains",
    "html.wildcard-php": "Wildcard (*.php)",
    "html.regular-expression": "Regular expression",
    "html.match-upper-and-lower-case": "Match upper and lower case exactly",
    "html.columns": "Columns",
    "html.local-columns": "Local columns",
    "html.size": "Size",
    "html.modified": "Modified",
    "html.type": "Type",
    "html.icon-view": "Icon view",
    "html.select-all": "Select all",
    "html.name": "Name",
    "html.local-files": "Local files",
    "html.server": "Server",
    "html.remote-files": "Remote files",
    "html.server-folder-actions": "Server folder actions",
    "html.server-folder-tabs": "Server folder tabs",
    "html.new-server-tab": "New server tab",
    "html.previous-remote-folder": "Previous remote folder",
    "html.next-remote-folder": "Next remote folder",
    "html.parent-server-folder": "Parent server folder",
    "html.server-path": "Server path",
    "html.recent-server-folders": "Recent server folders",
    "html.server-bookmarks": "Server bookmarks",
    "html.find-server-files": "Find server files",
    "html.sort-server-files": "Sort server files",
    "html.permissions-ascending": "Permissions (ascending)",
    "html.permissions-descending": "Permissions (descending)",
    "html.search-server-subfolders-by-name": "Search server subfolders by name",
    "html.search-server-subfolders": "Search server subfolders",
    "html.how-to-match-server-names": "How to match server names",
    "html.server-columns": "Server columns",
    "html.thumbnails-for-server-files": "Thumbnails for server files",
    "html.permissions": "Permissions",
    "html.server-files": "Server files",
    "html.ready-when-you-are": "READY WHEN YOU ARE",
    "html.your-next-destination": "Your next destination.",
    "html.connect-a-server-bring-your": "Connect a server. Bring your files together.",
    "html.transfer-selected-files": "Transfer selected files",
    "html.select-files-to-transfer": "Select files to transfer",
    "html.choose-files-from-either-panel": "Choose files from either panel.",
    "html.transfer-file": "Transfer file",
    "html.direct-transfers-from-your-computer": "Direct transfers from your computer",
    "html.other-panel": "Other panel",
    "html.select": "Select",
    "html.transfer": "Transfer",
    "html.rename": "Rename",
    "html.delete": "Delete",
    "html.bookmark": "Bookmark",
    "html.commands": "Commands",
    "html.ai-footer": "Ondri AI",
    "html.connect-to-your-server-open-both": "Connect to your server, open both folders, select files and choose Transfer. SFTP uses an SSH key, an agent or a password; FTP and FTPS use a password.",
    "html.this-report-contains-the-version": "This report contains the version, platform and operation codes. Server addresses, usernames, paths, passwords, keys and file contents are excluded. Review it before sharing.",
    "html.support-report": "Support report",
    "html.welcome-guide": "Welcome guide",
    "html.whats-new": "What's new",
    "html.ask-ondri-ai": "Ask Ondri AI…",
    "html.close": "Close",
    "html.copy-report": "Copy report",
    "common.ok": "OK",
    "common.tryAgain": "Try again",
    "common.waitOperation": "Wait for the current operation to finish.",
    "common.close": "Close",
    "err.reopen.title": "Open Tarvolin again",
    "err.reopen.next": "Start Tarvolin to open a fresh window.",
    "err.unreachable.title": "Tarvolin could not be reached",
    "err.unreachable.transfer": "Check the destination for a complete or partial file before trying again.",
    "err.unreachable.change": "Refresh the parent folder to check whether the change went through before trying again.",
    "err.unreachable.next": "Keep Tarvolin running and try again.",
    "diag.technical": "Technical details",
    "diag.askAI": "Ask AI…",
    "restore.title": "Could not reconnect to {name}",
    "restore.review": "Review connection",
    "block.connectToBrowse": "Connect to a server to browse its folders.",
    "block.ftpBusy": "FTP uses one connection for the transfer. Browse the server when the current transfer finishes.",
    "block.changes": "Rename, move and delete are unavailable while transfers run or wait in the queue. Pause the queue and let the current transfer finish first.",
    "block.changesBusy": "Wait for the current operation to finish before changing items.",
    "block.disconnect.title": "Disconnect is unavailable right now",
    "block.disconnectBusy": "Wait for the current operation to finish before disconnecting.",
    "block.disconnectQueue": "Pause the queue before disconnecting. Waiting transfers stay in the queue.",
    "block.disconnectTransfer": "Pause the queue and wait for the current transfer to finish before disconnecting.",
    "support.copied": "Report copied.",
    "support.copyManually": "Press Cmd+C or Ctrl+C to copy the selected report.",
    "panel.matchCount": "{count} of {total} items match",
    "panel.itemCount": {"one": "{count} item", "other": "{count} items"},
    "panel.noMatch": "No names match this search.",
    "panel.empty": "This folder is empty.",
    "panel.symlink": "Symbolic link",
    "panel.permissions": "Permissions {mode}",
    "panel.selectFolder": "Select {name} and all its contents",
    "panel.select": "Select {name}",
    "panel.actionsFor": "Actions for {name}",
    "link.broken": "broken link",
    "link.loop": "link loop",
    "link.unresolved": "unresolved link",
    "link.limit": "too many links",
    "link.link": "link",
    "view.type.file": "File",
    "view.type.folder": "Folder",
    "view.type.other": "Other",
    "sel.clear": "Clear selection",
    "sel.matching": {"one": "Select {count} matching item", "other": "Select {count} matching items"},
    "sel.all": "Select all",
    "sel.count": "{count} items selected",
    "sel.none": "Select files or folders to transfer",
    "sel.destination": "Destination: {path}",
    "sel.destinationCopy": "Destination: {path}. The server chooses unique filenames.",
    "sel.destinationFolders": "Destination: {path}. Includes all contents and hidden files. Existing items are kept unless you confirm replacement.",
    "sel.connectFirst": "Connect to a server to choose where the files go.",
    "sel.hint": "Choose files from either panel.",
    "xfer.transfer": "Transfer",
    "xfer.upload": "Upload file",
    "xfer.uploadFiles": "Upload {count} files",
    "xfer.uploadCopy": "Upload as copy",
    "xfer.uploadCopies": "Upload {count} copies",
    "xfer.download": "Download file",
    "xfer.downloadItems": "Download {count} files",
    "xfer.uploadSelection": "Upload selection",
    "xfer.downloadSelection": "Download selection",
    "tab.home": "Home",
    "tab.close": "Close {label}",
    "tab.homeFallback": "A saved tab folder could not be opened, so the tab shows your home folder.",
    "status.connectedTo": "Connected to {where}",
    "status.notConnected": "Not connected",
    "status.notConnectedServer": "Not connected to a server",
    "html.new-server": "New server",
    "html.search-servers": "Search servers…",
    "html.search-saved-servers": "Search saved servers",
    "html.group": "Group",
    "html.ftp-sends-your-password": "FTP sends your password and files unencrypted. Use FTPS or SFTP if your server offers them.",
    "html.sftp-signs-in-with-your": "SFTP signs in with your SSH key or agent, or with the password if you type one.",
    "html.remember-the-password": "Remember the password on this computer",
    "html.reconnect-at-start": "Reconnect to this server when Tarvolin starts",
    "html.advanced-settings": "Advanced settings",
    "html.ssh-key-file": "SSH key file",
    "html.key-path-example": "/home/you/.ssh/id_ed25519",
    "html.choose": "Choose…",
    "html.use-ssh-configuration": "Use my SSH configuration for this host",
    "html.encryption": "Encryption",
    "html.tls-automatic": "Automatic",
    "html.tls-explicit": "Explicit TLS (port 21)",
    "html.tls-implicit": "Implicit TLS (port 990)",
    "html.ftps-tls-hint": "Automatic uses implicit TLS on port 990 and explicit TLS on any other port.",
    "html.start-folder": "Start folder",
    "html.start-folder-placeholder": "/",
    "html.back-to-list": "Back to list",
    "html.save-server": "Save server",
    "html.save-and-connect": "Save and connect",
    "sites.noMatch": "No servers match your search.",
    "sites.empty": "Add your first server to get started.",
    "sites.connected": "Connected",
    "sites.connectTo": "Connect to {name}",
    "sites.favorite": "Favorite server: {name}",
    "sites.unfavorite": "Remove from favorites",
    "sites.addFavorite": "Add to favorites",
    "common.edit": "Edit",
    "sites.editName": "Edit {name}",
    "common.confirmRemove": "Confirm remove",
    "common.remove": "Remove",
    "sites.confirmRemoval": "Confirm removal of {name}",
    "sites.removeName": "Remove {name}",
    "editor.editServer": "Edit server",
    "editor.newServer": "New server",
    "editor.savedPassword": "Leave blank to use saved password",
    "editor.optionalKey": "Optional with SSH key",
    "editor.saveConnect": "Save and connect",
    "trust.trustConnect": "Trust and connect",
    "trust.fingerprints": "Server fingerprints",
    "trust.address": "Address: {address}",
    "common.password": "Password",
    "status.connecting": "Connecting…",
    "status.reconnecting": "Reconnecting…",
    "connect.notSaved": "Connected, but this server was not saved",
    "cert.title": "Server certificate",
    "cert.new": "New server certificate",
    "cert.untrusted": "Your system does not trust this certificate: it is self-signed, expired or issued for another name. Someone intercepting the connection (a man-in-the-middle attack) could present such a certificate to read your password and files. Trust it only if the fingerprint matches the one supplied by your hosting provider.",
    "cert.changed": "This server now presents a different certificate than the one you trusted. That happens when a host renews or replaces a self-signed certificate, but it can also mean someone is intercepting the connection (a man-in-the-middle attack) to read your password and files. Continue only if your hosting provider confirmed the new fingerprint.",
    "cert.subject": "Subject",
    "cert.issuer": "Issuer",
    "cert.validFrom": "Valid from",
    "cert.validUntil": "Valid until",
    "cert.fingerprint": "SHA-256 fingerprint",
    "cert.previous": "Previously trusted",
    "cert.confirm": "I compared this fingerprint with my hosting provider and trust this certificate",
    "common.server": "Server",
    "common.unknown": "Unknown",
    "conn.new": "New connection",
    "conn.closeDialogFirst": "Close the open dialog first.",
    "conn.tabLabelConnected": "{label}, connected",
    "conn.tabLabelOffline": "{label}, not connected",
    "conn.closeTab": "Close connection tab {label}",
    "conn.close": "Close {label}",
    "conn.closeConfirm": "Close {label}?",
    "conn.closeUses": {"one": "{count} waiting transfer uses this connection.", "other": "{count} waiting transfers use this connection."},
    "conn.closeKeeps": {"one": "The queue pauses and keeps it. Connect to {host} in a tab, then resume the queue.", "other": "The queue pauses and keeps them. Connect to {host} in a tab, then resume the queue."},
    "conn.keepOpen": "Keep tab open",
    "conn.pauseClose": "Pause transfers and close",
    "conn.sameServer": "the same server",
    "conn.transferring.title": "This tab is transferring a file",
    "conn.transferring.next": "Pause the queue and let the current transfer finish before closing the tab.",
    "quick.passwordSftp": "Password (optional with SSH key)",
    "quick.hint.sftp": "SFTP uses your SSH key or agent, or the password if you type one. Choose a specific key in Saved servers.",
    "quick.hint.ftp": "Unencrypted. Use FTPS or SFTP if you can.",
    "quick.hint.ftps": "FTPS protects your connection with TLS and checks the server certificate.",
    "queue.staysPaused": {"one": "{count} waiting transfer stays paused", "other": "{count} waiting transfers stay paused"},
    "queue.reconnectResume": "Connect to {host} again, then resume the queue.",
    "queue.connectInTab": "Connect to {host} in a tab, then resume the queue.",
    "queue.originalServer": "the original server",
    "server.remoteFiles": "Remote files",
    "sync.localNoFolder": "The local panel has no open folder.",
    "sync.serverNoFolder": "The server panel has no open folder.",
    "sync.noFolder": "There is no folder named \"{name}\" in {path} on {place}.",
    "sync.noParent": "{path} on {place} has no parent folder.",
    "sync.noPrevious": "There is no previous folder on {place}.",
    "sync.openFailed": "The matching folder on {place} could not be opened.",
    "sync.off.title": "Sync browsing is off",
    "sync.off.next": "{reason} Nothing was created.",
    "sync.place.local": "this computer",
    "sync.place.server": "the server",
    "page.files": "Files",
    "page.files.description": "Move files between this computer and your server.",
    "page.transfers": "Transfers",
    "page.transfers.description": "Follow, pause and retry transfers between this computer and your server.",
    "theme.toDark": "Switch to dark appearance",
    "theme.toLight": "Switch to light appearance",
    "theme.dark": "Dark appearance",
    "theme.light": "Light appearance",
    "job.status.Waiting": "Waiting",
    "job.status.Transferring": "Transferring",
    "job.status.Complete": "Complete",
    "job.status.Failed": "Failed",
    "job.status.Cancelled": "Cancelled",
    "job.upload": "Upload · {path}",
    "job.download": "Download · {path}",
    "job.waitingForConnection": "Waiting for connection to {host}",
    "job.progressFor": "Transfer progress for {name}",
    "job.stopTransfer": "Stop transfer",
    "common.stopping": "Stopping…",
    "job.cancelWaiting": "Cancel waiting transfer",
    "job.resumeDownload": "Resume download",
    "job.resumeFolder": "Resume folder",
    "job.retry": "Retry transfer",
    "job.replace": "Replace…",
    "job.merge": "Merge folders…",
    "job.replaceTitle": "Replace existing file?",
    "job.replaceHint": "The new file is transferred first. The original is replaced only after the transfer completes. This cannot be undone.",
    "job.mergeTitle": "Merge folders and replace matching files?",
    "job.mergeHint": "Matching files are replaced after each file finishes transferring. New files and folders are added. Other destination files are kept. A failed transfer can leave a partly updated folder. This cannot be undone.",
    "job.backToFiles": "Back to files",
    "job.removeFromList": "Remove from list",
    "job.preparing": "Preparing transfer…",
    "job.confirming": "Confirming transfer…",
    "job.verifying": "Verifying…",
    "common.bytesTransferred": "{size} transferred",
    "common.bytesOf": "{done} of {total}",
    "queue.waiting": "{count} waiting",
    "queue.active": "{count} active",
    "queue.complete": "{count} complete",
    "queue.failed": "{count} failed",
    "queue.cancelled": "{count} cancelled",
    "queue.paused": "Paused",
    "queue.pausing": {"one": "Pausing after current file", "other": "Pausing after current files"},
    "queue.pauseAfter": "Pause after current files",
    "queue.resume": "Resume queue",
    "queue.full.title": "The queue is full",
    "queue.full.next": "Clear finished transfers before adding more (up to 2,000 items).",
    "queue.unavailable.title": "The transfer queue is unavailable",
    "queue.unavailable.next": "Tarvolin could not open its saved queue, so transfers cannot be kept safe. Check access to Tarvolin's settings folder and start Tarvolin again.",
    "queue.connectToResume.title": "Connect to {host} to resume",
    "queue.connectToResume.next": "Open Saved servers, connect to the original server and account, then resume the queue.",
    "html.transfer-queue": "Transfer queue",
    "html.at-once": "At once",
    "html.remove-completed-cancelled-and-failed": "Remove completed, cancelled and failed transfers from the list",
    "html.clear-finished": "Clear finished",
    "html.pause-after-current-files": "Pause after current files",
    "html.no-transfers-yet": "No transfers yet",
    "html.your-recent-transfers-will-appear": "Your recent transfers will appear here.",
    "html.go-to-files": "Go to files",
    "html.keep-existing": "Keep existing",
    "html.replace-file": "Replace file",
    "html.folder-name": "Folder name",
    "html.create-folder": "Create folder",
    "html.file-actions": "File actions",
    "html.new-name": "New name",
    "html.destination-folder": "Destination folder",
    "html.duplicate": "Duplicate",
    "html.copy-to": "Copy to…",
    "html.copy-to-2": "Copy to",
    "html.move": "Move…",
    "html.rename-2": "Rename…",
    "html.delete-2": "Delete…",
    "html.up-one-folder": "Up one folder",
    "html.folders": "Folders",
    "html.copy-here": "Copy here",
    "html.cancel": "Cancel",
    "html.the-copy-keeps-its-name": "The copy keeps its name. When the name is taken, it gets a free name such as “name copy”. Nothing is replaced and links are not copied.",
    "folder.created": "Folder created: {name}",
    "item.location": "{where} · {path}",
    "item.renameTitle": "Rename {name}",
    "item.moveTitle": "Move {name}",
    "item.moveHint": "Enter an existing destination folder on this computer or server. An existing item with the same name is kept. Local moves must stay on the same file system.",
    "item.linkHint": "Symbolic link to {target}. Preview and transfers read the target. Tarvolin does not rename, move or delete links.",
    "item.sftpToRename": "Connect using SFTP to rename or move server items.",
    "item.moveItem": "Move item",
    "item.rename": "Rename",
    "item.renamed": "Renamed to {name}",
    "item.moved": "Moved {name} to {path}",
    "item.renameBlocked": "Rename is unavailable right now",
    "item.deleteBlocked": "Delete is unavailable right now",
    "del.local.title": "Move {name} to the Trash",
    "del.local.button": "Move to Trash",
    "del.local.hintFile": "This moves the file to the Trash. You can restore it from the Trash later.",
    "del.local.hintFolder": "This moves the folder and everything in it to the Trash. You can restore it from the Trash later.",
    "del.local.done": "Moved {name} to the Trash",
    "del.remote.title": "Delete {name} from the server",
    "del.remote.button": "Delete…",
    "del.remote.hintFile": "This deletes the file permanently from the server. It cannot be restored.",
    "del.remote.hintFolder": "This deletes the folder permanently from the server if it is empty. It cannot be restored.",
    "del.remote.done": "Deleted {name} permanently from the server",
    "del.remote.submit": "Delete permanently from the server",
    "copy.title": "Copy {name} to…",
    "copy.whereLocal": "Choose a folder on this computer.",
    "copy.whereServer": "Choose a folder on the server.",
    "copy.copyHere": "Copy here",
    "copy.copying": "Copying",
    "copy.copied": "Copied {items} to {path}.",
    "copy.duplicating": "Duplicating",
    "copy.duplicated": "Duplicated {name} as {copy}",
    "copy.duplicatedMany": "Duplicated {items}.",
    "copy.invalid": "Enter the full path of a folder.",
    "common.thisComputer": "This computer",
    "common.server": "Server",
    "common.cancel": "Cancel",
    "common.stop": "Stop",
    "count.item": {"one": "{count} item", "other": "{count} items"},
    "count.link": {"one": "{count} link", "other": "{count} links"},
    "count.file": {"one": "{count} file", "other": "{count} files"},
    "count.upload": {"one": "{count} upload", "other": "{count} uploads"},
  },
  da: {
    "html.primary": "Primær",
    "html.files": "Filer",
    "html.transfers": "Overførsler",
    "html.saved-servers": "Gemte servere",
    "html.not-connected": "Ikke forbundet",
    "html.workspace-navigation": "Navigation i arbejdsområdet",
    "html.workspace": "ARBEJDSOMRÅDE",
    "html.ai-troubleshooting-shortcut": "Ondri AI (⌘J / Ctrl+J)",
    "html.ai-troubleshooting": "Ondri AI",
    "html.help-and-support": "Hjælp og support",
    "html.help-support": "Hjælp & support",
    "html.switch-to-light-appearance": "Skift til lyst udseende",
    "html.light-appearance": "Lyst udseende",
    "html.language": "Sprog",
    "html.built-to-move": "Bygget til at flytte.",
    "html.server-connections": "Serverforbindelser",
    "html.new-connection-tab-t-ctrl": "Ny forbindelsesfane (⌘⇧T / Ctrl+Shift+T). Skift fane med ⌘⌥← → eller Ctrl+PageUp/PageDown.",
    "html.new-connection-tab": "Ny forbindelsesfane",
    "html.file-workspace": "FILARBEJDSOMRÅDE",
    "html.quick-connect": "Hurtig forbindelse",
    "html.protocol": "Protokol",
    "html.connection-protocol": "Forbindelsesprotokol",
    "html.host": "Vært",
    "html.username": "Brugernavn",
    "html.password": "Adgangskode",
    "html.password-optional-with-ssh-key": "Adgangskode (valgfri med SSH-nøgle)",
    "html.port": "Port",
    "html.sftp-uses-your-ssh-key": "SFTP bruger din SSH-nøgle eller agent – eller adgangskoden, hvis du skriver en. Vælg en bestemt nøgle under Gemte servere.",
    "html.settings": "Indstillinger",
    "html.settings-shortcut": "Indstillinger (⌘, / Ctrl+,)",
    "html.show-hidden": "Vis skjulte",
    "html.disconnect": "Afbryd forbindelse",
    "html.activity-log": "Aktivitetslog",
    "html.connection-and-transfer-activity": "Aktivitet for forbindelser og overførsler",
    "html.stop": "Stop",
    "html.compare-folders": "Sammenlign mapper…",
    "html.compare": "Sammenlign",
    "html.mark-differences-directly-in-both": "Markér forskelle direkte i begge paneler. Kun mappeniveauet på skærmen sammenlignes.",
    "html.show-only-differences": "Vis kun forskelle",
    "html.ignore-small-time-differences-ftp": "Se bort fra små tidsforskelle (FTP/FAT, sommertid)",
    "html.select-differences": "Vælg forskelle",
    "html.selects-the-differing-rows-in": "Vælger de rækker, der afviger, i det panel, du brugte sidst – klar til F5 eller Overfør",
    "html.sync-profiles-open": "Synkroniseringsprofiler…",
    "html.compare-the-two-open-folders": "Sammenlign de to åbne mapper, før du overfører filer.",
    "html.local-workspace": "LOKALT ARBEJDSOMRÅDE",
    "html.this-computer": "Denne computer",
    "html.local-folder-actions": "Handlinger for lokale mapper",
    "html.sync-browsing": "Synkron navigation",
    "html.open-go-up-and-go": "Åbn, gå op og gå tilbage i begge paneler på én gang. Tilgængelig, når en server er forbundet.",
    "html.new-folder": "Ny mappe",
    "html.refresh": "Opdater",
    "html.watch-and-upload-to-server": "Overvåg og upload til server…",
    "html.local-folder-tabs": "Faner for lokale mapper",
    "html.new-tab-t-ctrl-t": "Ny fane (⌘T / Ctrl+T)",
    "html.new-local-tab": "Ny lokal fane",
    "html.previous-local-folder": "Forrige lokale mappe",
    "html.next-local-folder": "Næste lokale mappe",
    "html.parent-local-folder": "Overordnet lokal mappe",
    "html.local-path": "Lokal sti",
    "html.bookmark-this-folder-d-ctrl": "Bogmærk denne mappe (⌘D / Ctrl+D)",
    "html.bookmark-this-folder": "Bogmærk denne mappe",
    "html.open": "Åbn",
    "html.recent-local-folders": "Seneste lokale mapper",
    "html.bookmarks": "Bogmærker",
    "html.local-bookmarks": "Lokale bogmærker",
    "html.browse": "Gennemse…",
    "html.extract-selected": "Udpak valgte…",
    "html.close-archive": "Luk arkiv",
    "html.find-in-this-folder": "Find i denne mappe…",
    "html.find-local-files": "Find lokale filer",
    "html.sort-local-files": "Sortér lokale filer",
    "html.name-a-z": "Navn (A–Å)",
    "html.name-z-a": "Navn (Å–A)",
    "html.size-largest": "Størrelse (største først)",
    "html.size-smallest": "Størrelse (mindste først)",
    "html.modified-newest": "Ændret (nyeste først)",
    "html.modified-oldest": "Ændret (ældste først)",
    "html.search-subfolders": "Søg i undermapper…",
    "html.search-local-subfolders-by-name": "Søg efter navn i lokale undermapper",
    "html.search-local-subfolders": "Søg i lokale undermapper",
    "html.how-to-match-local-names": "Sådan sammenlignes lokale navne",
    "html.contains": "Indeholder",
    "html.wildcard-php": "Jokertegn (*.php)",
    "html.regular-expression": "Regulært udtryk",
    "html.match-upper-and-lower-case": "Skeln nøjagtigt mellem store og små bogstaver",
    "html.columns": "Kolonner",
    "html.local-columns": "Lokale kolonner",
    "html.size": "Størrelse",
    "html.modified": "Ændret",
    "html.type": "Type",
    "html.icon-view": "Ikonvisning",
    "html.select-all": "Vælg alle",
    "html.name": "Navn",
    "html.local-files": "Lokale filer",
    "html.server": "Server",
    "html.remote-files": "Filer på serveren",
    "html.server-folder-actions": "Handlinger for servermapper",
    "html.server-folder-tabs": "Faner for servermapper",
    "html.new-server-tab": "Ny serverfane",
    "html.previous-remote-folder": "Forrige servermappe",
    "html.next-remote-folder": "Næste servermappe",
    "html.parent-server-folder": "Overordnet servermappe",
    "html.server-path": "Sti på serveren",
    "html.recent-server-folders": "Seneste servermapper",
    "html.server-bookmarks": "Serverbogmærker",
    "html.find-server-files": "Find filer på serveren",
    "html.sort-server-files": "Sortér filer på serveren",
    "html.permissions-ascending": "Rettigheder (stigende)",
    "html.permissions-descending": "Rettigheder (faldende)",
    "html.search-server-subfolders-by-name": "Søg efter navn i serverens undermapper",
    "html.search-server-subfolders": "Søg i serverens undermapper",
    "html.how-to-match-server-names": "Sådan sammenlignes navne på serveren",
    "html.server-columns": "Serverkolonner",
    "html.thumbnails-for-server-files": "Miniaturer af filer på serveren",
    "html.permissions": "Rettigheder",
    "html.server-files": "Filer på serveren",
    "html.ready-when-you-are": "KLAR, NÅR DU ER",
    "html.your-next-destination": "Din næste destination.",
    "html.connect-a-server-bring-your": "Forbind en server. Saml dine filer.",
    "html.transfer-selected-files": "Overfør valgte filer",
    "html.select-files-to-transfer": "Vælg filer, der skal overføres",
    "html.choose-files-from-either-panel": "Vælg filer i et af panelerne.",
    "html.transfer-file": "Overfør fil",
    "html.direct-transfers-from-your-computer": "Direkte overførsler fra din computer",
    "html.other-panel": "Andet panel",
    "html.select": "Vælg",
    "html.transfer": "Overfør",
    "html.rename": "Omdøb",
    "html.delete": "Slet",
    "html.bookmark": "Bogmærke",
    "html.commands": "Kommandoer",
    "html.ai-footer": "Ondri AI",
    "html.connect-to-your-server-open-both": "Forbind til din server, åbn begge mapper, vælg filer, og vælg Overfør. SFTP bruger en SSH-nøgle, en agent eller en adgangskode; FTP og FTPS bruger en adgangskode.",
    "html.this-report-contains-the-version": "Rapporten indeholder version, platform og handlingskoder. Serveradresser, brugernavne, stier, adgangskoder, nøgler og filindhold er udeladt. Gennemse den, før du deler den.",
    "html.support-report": "Supportrapport",
    "html.welcome-guide": "Velkomstguide",
    "html.whats-new": "Nyheder",
    "html.ask-ondri-ai": "Spørg Ondri AI…",
    "html.close": "Luk",
    "html.copy-report": "Kopiér rapport",
    "common.ok": "OK",
    "common.tryAgain": "Prøv igen",
    "common.waitOperation": "Vent, til den igangværende handling er færdig.",
    "common.close": "Luk",
    "err.reopen.title": "Åbn Tarvolin igen",
    "err.reopen.next": "Start Tarvolin for at åbne et nyt vindue.",
    "err.unreachable.title": "Tarvolin kunne ikke kontaktes",
    "err.unreachable.transfer": "Se efter, om destinationen har en hel eller delvis fil, før du prøver igen.",
    "err.unreachable.change": "Opdater den overordnede mappe for at se, om ændringen blev gennemført, før du prøver igen.",
    "err.unreachable.next": "Lad Tarvolin køre, og prøv igen.",
    "diag.technical": "Tekniske detaljer",
    "diag.askAI": "Spørg AI…",
    "restore.title": "Kunne ikke genoprette forbindelsen til {name}",
    "restore.review": "Gennemgå forbindelsen",
    "block.connectToBrowse": "Forbind til en server for at gennemse dens mapper.",
    "block.ftpBusy": "FTP bruger én forbindelse til overførslen. Gennemse serveren, når den igangværende overførsel er færdig.",
    "block.changes": "Omdøb, flyt og slet er ikke tilgængelige, mens overførsler kører eller venter i køen. Sæt køen på pause, og lad den igangværende overførsel blive færdig først.",
    "block.changesBusy": "Vent, til den igangværende handling er færdig, før du ændrer elementer.",
    "block.disconnect.title": "Du kan ikke afbryde forbindelsen lige nu",
    "block.disconnectBusy": "Vent, til den igangværende handling er færdig, før du afbryder forbindelsen.",
    "block.disconnectQueue": "Sæt køen på pause, før du afbryder forbindelsen. Ventende overførsler bliver i køen.",
    "block.disconnectTransfer": "Sæt køen på pause, og vent, til den igangværende overførsel er færdig, før du afbryder forbindelsen.",
    "support.copied": "Rapporten er kopieret.",
    "support.copyManually": "Tryk på Cmd+C eller Ctrl+C for at kopiere den markerede rapport.",
    "panel.matchCount": "{count} af {total} elementer passer",
    "panel.itemCount": {"one": "{count} element", "other": "{count} elementer"},
    "panel.noMatch": "Ingen navne passer til søgningen.",
    "panel.empty": "Mappen er tom.",
    "panel.symlink": "Symbolsk link",
    "panel.permissions": "Rettigheder {mode}",
    "panel.selectFolder": "Vælg {name} med alt indhold",
    "panel.select": "Vælg {name}",
    "panel.actionsFor": "Handlinger for {name}",
    "link.broken": "brudt link",
    "link.loop": "link i ring",
    "link.unresolved": "uafklaret link",
    "link.limit": "for mange link",
    "link.link": "link",
    "view.type.file": "Fil",
    "view.type.folder": "Mappe",
    "view.type.other": "Andet",
    "sel.clear": "Ryd markering",
    "sel.matching": {"one": "Vælg {count} matchende element", "other": "Vælg {count} matchende elementer"},
    "sel.all": "Vælg alle",
    "sel.count": "{count} elementer valgt",
    "sel.none": "Vælg filer eller mapper, der skal overføres",
    "sel.destination": "Destination: {path}",
    "sel.destinationCopy": "Destination: {path}. Serveren vælger unikke filnavne.",
    "sel.destinationFolders": "Destination: {path}. Alt indhold og alle skjulte filer kommer med. Eksisterende elementer bevares, medmindre du bekræfter, at de skal erstattes.",
    "sel.connectFirst": "Forbind til en server for at vælge, hvor filerne skal hen.",
    "sel.hint": "Vælg filer i et af panelerne.",
    "xfer.transfer": "Overfør",
    "xfer.upload": "Upload fil",
    "xfer.uploadFiles": "Upload {count} filer",
    "xfer.uploadCopy": "Upload som kopi",
    "xfer.uploadCopies": "Upload {count} kopier",
    "xfer.download": "Download fil",
    "xfer.downloadItems": "Download {count} filer",
    "xfer.uploadSelection": "Upload markering",
    "xfer.downloadSelection": "Download markering",
    "tab.home": "Hjem",
    "tab.close": "Luk {label}",
    "tab.homeFallback": "En gemt fanemappe kunne ikke åbnes, så fanen viser din hjemmemappe.",
    "status.connectedTo": "Forbundet til {where}",
    "status.notConnected": "Ikke forbundet",
    "status.notConnectedServer": "Ikke forbundet til en server",
    "html.new-server": "Ny server",
    "html.search-servers": "Søg efter servere…",
    "html.search-saved-servers": "Søg i gemte servere",
    "html.group": "Gruppe",
    "html.ftp-sends-your-password": "FTP sender din adgangskode og dine filer ukrypteret. Brug FTPS eller SFTP, hvis din server tilbyder det.",
    "html.sftp-signs-in-with-your": "SFTP logger ind med din SSH-nøgle eller agent, eller med adgangskoden, hvis du skriver en.",
    "html.remember-the-password": "Husk adgangskoden på denne computer",
    "html.reconnect-at-start": "Genopret forbindelsen til serveren, når Tarvolin starter",
    "html.advanced-settings": "Avancerede indstillinger",
    "html.ssh-key-file": "SSH-nøglefil",
    "html.key-path-example": "/home/dig/.ssh/id_ed25519",
    "html.choose": "Vælg…",
    "html.use-ssh-configuration": "Brug min SSH-konfiguration til denne vært",
    "html.encryption": "Kryptering",
    "html.tls-automatic": "Automatisk",
    "html.tls-explicit": "Eksplicit TLS (port 21)",
    "html.tls-implicit": "Implicit TLS (port 990)",
    "html.ftps-tls-hint": "Automatisk bruger implicit TLS på port 990 og eksplicit TLS på alle andre porte.",
    "html.start-folder": "Startmappe",
    "html.start-folder-placeholder": "/",
    "html.back-to-list": "Tilbage til listen",
    "html.save-server": "Gem server",
    "html.save-and-connect": "Gem og forbind",
    "sites.noMatch": "Ingen servere passer til din søgning.",
    "sites.empty": "Tilføj din første server for at komme i gang.",
    "sites.connected": "Forbundet",
    "sites.connectTo": "Forbind til {name}",
    "sites.favorite": "Favoritserver: {name}",
    "sites.unfavorite": "Fjern fra favoritter",
    "sites.addFavorite": "Føj til favoritter",
    "common.edit": "Redigér",
    "sites.editName": "Redigér {name}",
    "common.confirmRemove": "Bekræft fjernelse",
    "common.remove": "Fjern",
    "sites.confirmRemoval": "Bekræft fjernelse af {name}",
    "sites.removeName": "Fjern {name}",
    "editor.editServer": "Redigér server",
    "editor.newServer": "Ny server",
    "editor.savedPassword": "Lad feltet stå tomt for at bruge den gemte adgangskode",
    "editor.optionalKey": "Valgfri med SSH-nøgle",
    "editor.saveConnect": "Gem og forbind",
    "trust.trustConnect": "Stol på og forbind",
    "trust.fingerprints": "Serverens fingeraftryk",
    "trust.address": "Adresse: {address}",
    "common.password": "Adgangskode",
    "status.connecting": "Forbinder…",
    "status.reconnecting": "Genopretter forbindelsen…",
    "connect.notSaved": "Forbundet, men serveren blev ikke gemt",
    "cert.title": "Servercertifikat",
    "cert.new": "Nyt servercertifikat",
    "cert.untrusted": "Dit system stoler ikke på certifikatet: det er selvsigneret, udløbet eller udstedt til et andet navn. Nogen, der opsnapper forbindelsen (et man-in-the-middle-angreb), kunne vise sådan et certifikat for at læse din adgangskode og dine filer. Stol kun på det, hvis fingeraftrykket svarer til det, din hostingudbyder har oplyst.",
    "cert.changed": "Serveren viser nu et andet certifikat end det, du har godkendt. Det sker, når en vært fornyer eller udskifter et selvsigneret certifikat, men det kan også betyde, at nogen opsnapper forbindelsen (et man-in-the-middle-angreb) for at læse din adgangskode og dine filer. Fortsæt kun, hvis din hostingudbyder har bekræftet det nye fingeraftryk.",
    "cert.subject": "Emne",
    "cert.issuer": "Udsteder",
    "cert.validFrom": "Gyldigt fra",
    "cert.validUntil": "Gyldigt til",
    "cert.fingerprint": "SHA-256-fingeraftryk",
    "cert.previous": "Tidligere godkendt",
    "cert.confirm": "Jeg har sammenlignet fingeraftrykket med min hostingudbyders og stoler på certifikatet",
    "common.server": "Server",
    "common.unknown": "Ukendt",
    "conn.new": "Ny forbindelse",
    "conn.closeDialogFirst": "Luk først den åbne dialog.",
    "conn.tabLabelConnected": "{label}, forbundet",
    "conn.tabLabelOffline": "{label}, ikke forbundet",
    "conn.closeTab": "Luk forbindelsesfanen {label}",
    "conn.close": "Luk {label}",
    "conn.closeConfirm": "Luk {label}?",
    "conn.closeUses": {"one": "{count} ventende overførsel bruger denne forbindelse.", "other": "{count} ventende overførsler bruger denne forbindelse."},
    "conn.closeKeeps": {"one": "Køen sættes på pause og beholder den. Forbind til {host} i en fane, og genoptag derefter køen.", "other": "Køen sættes på pause og beholder dem. Forbind til {host} i en fane, og genoptag derefter køen."},
    "conn.keepOpen": "Behold fanen åben",
    "conn.pauseClose": "Sæt overførsler på pause og luk",
    "conn.sameServer": "den samme server",
    "conn.transferring.title": "Denne fane overfører en fil",
    "conn.transferring.next": "Sæt køen på pause, og lad den aktuelle overførsel blive færdig, før du lukker fanen.",
    "quick.passwordSftp": "Adgangskode (valgfri med SSH-nøgle)",
    "quick.hint.sftp": "SFTP bruger din SSH-nøgle eller agent, eller adgangskoden, hvis du skriver en. Vælg en bestemt nøgle under Gemte servere.",
    "quick.hint.ftp": "Ukrypteret. Brug FTPS eller SFTP, hvis du kan.",
    "quick.hint.ftps": "FTPS beskytter din forbindelse med TLS og kontrollerer servercertifikatet.",
    "queue.staysPaused": {"one": "{count} ventende overførsel forbliver på pause", "other": "{count} ventende overførsler forbliver på pause"},
    "queue.reconnectResume": "Forbind til {host} igen, og genoptag derefter køen.",
    "queue.connectInTab": "Forbind til {host} i en fane, og genoptag derefter køen.",
    "queue.originalServer": "den oprindelige server",
    "server.remoteFiles": "Filer på serveren",
    "sync.localNoFolder": "Det lokale panel har ingen åben mappe.",
    "sync.serverNoFolder": "Serverpanelet har ingen åben mappe.",
    "sync.noFolder": "Der er ingen mappe med navnet \"{name}\" i {path} på {place}.",
    "sync.noParent": "{path} på {place} har ingen overordnet mappe.",
    "sync.noPrevious": "Der er ingen forrige mappe på {place}.",
    "sync.openFailed": "Den tilsvarende mappe på {place} kunne ikke åbnes.",
    "sync.off.title": "Synkron navigation er slået fra",
    "sync.off.next": "{reason} Der blev ikke oprettet noget.",
    "sync.place.local": "denne computer",
    "sync.place.server": "serveren",
    "page.files": "Filer",
    "page.files.description": "Flyt filer mellem denne computer og din server.",
    "page.transfers": "Overførsler",
    "page.transfers.description": "Følg, sæt på pause og prøv overførsler igen mellem denne computer og din server.",
    "theme.toDark": "Skift til mørkt udseende",
    "theme.toLight": "Skift til lyst udseende",
    "theme.dark": "Mørkt udseende",
    "theme.light": "Lyst udseende",
    "job.status.Waiting": "Venter",
    "job.status.Transferring": "Overfører",
    "job.status.Complete": "Fuldført",
    "job.status.Failed": "Mislykkedes",
    "job.status.Cancelled": "Annulleret",
    "job.upload": "Upload · {path}",
    "job.download": "Download · {path}",
    "job.waitingForConnection": "Venter på forbindelse til {host}",
    "job.progressFor": "Overførselsstatus for {name}",
    "job.stopTransfer": "Stop overførsel",
    "common.stopping": "Stopper…",
    "job.cancelWaiting": "Annuller ventende overførsel",
    "job.resumeDownload": "Genoptag download",
    "job.resumeFolder": "Genoptag mappe",
    "job.retry": "Prøv overførslen igen",
    "job.replace": "Erstat…",
    "job.merge": "Flet mapper…",
    "job.replaceTitle": "Erstat den eksisterende fil?",
    "job.replaceHint": "Den nye fil overføres først. Originalen erstattes først, når overførslen er fuldført. Det kan ikke fortrydes.",
    "job.mergeTitle": "Flet mapper og erstat matchende filer?",
    "job.mergeHint": "Matchende filer erstattes, efterhånden som hver fil er overført. Nye filer og mapper tilføjes. Andre filer i destinationen bevares. En mislykket overførsel kan efterlade en delvist opdateret mappe. Det kan ikke fortrydes.",
    "job.backToFiles": "Tilbage til filer",
    "job.removeFromList": "Fjern fra listen",
    "job.preparing": "Forbereder overførsel…",
    "job.confirming": "Bekræfter overførsel…",
    "job.verifying": "Kontrollerer…",
    "common.bytesTransferred": "{size} overført",
    "common.bytesOf": "{done} af {total}",
    "queue.waiting": "{count} venter",
    "queue.active": "{count} aktive",
    "queue.complete": "{count} fuldført",
    "queue.failed": "{count} mislykkedes",
    "queue.cancelled": "{count} annulleret",
    "queue.paused": "På pause",
    "queue.pausing": {"one": "Sætter på pause efter den aktuelle fil", "other": "Sætter på pause efter de aktuelle filer"},
    "queue.pauseAfter": "Sæt på pause efter de aktuelle filer",
    "queue.resume": "Genoptag køen",
    "queue.full.title": "Køen er fuld",
    "queue.full.next": "Ryd færdige overførsler, før du tilføjer flere (op til 2.000 elementer).",
    "queue.unavailable.title": "Overførselskøen er ikke tilgængelig",
    "queue.unavailable.next": "Tarvolin kunne ikke åbne sin gemte kø, så overførsler kan ikke holdes sikre. Kontroller adgangen til Tarvolins indstillingsmappe, og start Tarvolin igen.",
    "queue.connectToResume.title": "Forbind til {host} for at genoptage",
    "queue.connectToResume.next": "Åbn Gemte servere, forbind til den oprindelige server og konto, og genoptag derefter køen.",
    "html.transfer-queue": "Overførselskø",
    "html.at-once": "Ad gangen",
    "html.remove-completed-cancelled-and-failed": "Fjern fuldførte, annullerede og mislykkede overførsler fra listen",
    "html.clear-finished": "Ryd færdige",
    "html.pause-after-current-files": "Sæt på pause efter de aktuelle filer",
    "html.no-transfers-yet": "Ingen overførsler endnu",
    "html.your-recent-transfers-will-appear": "Dine seneste overførsler vises her.",
    "html.go-to-files": "Gå til filer",
    "html.keep-existing": "Behold eksisterende",
    "html.replace-file": "Erstat fil",
    "html.folder-name": "Mappenavn",
    "html.create-folder": "Opret mappe",
    "html.file-actions": "Filhandlinger",
    "html.new-name": "Nyt navn",
    "html.destination-folder": "Destinationsmappe",
    "html.duplicate": "Dupliker",
    "html.copy-to": "Kopiér til…",
    "html.copy-to-2": "Kopiér til",
    "html.move": "Flyt…",
    "html.rename-2": "Omdøb…",
    "html.delete-2": "Slet…",
    "html.up-one-folder": "Én mappe op",
    "html.folders": "Mapper",
    "html.copy-here": "Kopiér hertil",
    "html.cancel": "Annuller",
    "html.the-copy-keeps-its-name": "Kopien beholder sit navn. Er navnet optaget, får den et ledigt navn som “navn (kopi)”. Intet erstattes, og links kopieres ikke.",
    "folder.created": "Mappe oprettet: {name}",
    "item.location": "{where} · {path}",
    "item.renameTitle": "Omdøb {name}",
    "item.moveTitle": "Flyt {name}",
    "item.moveHint": "Angiv en eksisterende destinationsmappe på denne computer eller serveren. Et eksisterende element med samme navn bevares. Lokale flytninger skal blive på samme filsystem.",
    "item.linkHint": "Symbolsk link til {target}. Forhåndsvisning og overførsler læser målet. Tarvolin omdøber, flytter og sletter ikke links.",
    "item.sftpToRename": "Forbind med SFTP for at omdøbe eller flytte elementer på serveren.",
    "item.moveItem": "Flyt element",
    "item.rename": "Omdøb",
    "item.renamed": "Omdøbt til {name}",
    "item.moved": "Flyttede {name} til {path}",
    "item.renameBlocked": "Omdøbning er ikke mulig lige nu",
    "item.deleteBlocked": "Sletning er ikke mulig lige nu",
    "del.local.title": "Flyt {name} til papirkurven",
    "del.local.button": "Flyt til papirkurven",
    "del.local.hintFile": "Filen flyttes til papirkurven. Du kan gendanne den derfra senere.",
    "del.local.hintFolder": "Mappen og alt i den flyttes til papirkurven. Du kan gendanne den derfra senere.",
    "del.local.done": "Flyttede {name} til papirkurven",
    "del.remote.title": "Slet {name} fra serveren",
    "del.remote.button": "Slet…",
    "del.remote.hintFile": "Filen slettes permanent fra serveren. Den kan ikke gendannes.",
    "del.remote.hintFolder": "Mappen slettes permanent fra serveren, hvis den er tom. Den kan ikke gendannes.",
    "del.remote.done": "Slettede {name} permanent fra serveren",
    "del.remote.submit": "Slet permanent fra serveren",
    "copy.title": "Kopiér {name} til…",
    "copy.whereLocal": "Vælg en mappe på denne computer.",
    "copy.whereServer": "Vælg en mappe på serveren.",
    "copy.copyHere": "Kopiér hertil",
    "copy.copying": "Kopierer",
    "copy.copied": "Kopierede {items} til {path}.",
    "copy.duplicating": "Duplikerer",
    "copy.duplicated": "Duplikerede {name} som {copy}",
    "copy.duplicatedMany": "Duplikerede {items}.",
    "copy.invalid": "Angiv den fulde sti til en mappe.",
    "common.thisComputer": "Denne computer",
    "common.server": "Server",
    "common.cancel": "Annuller",
    "common.stop": "Stop",
    "count.item": {"one": "{count} element", "other": "{count} elementer"},
    "count.link": {"one": "{count} link", "other": "{count} links"},
    "count.file": {"one": "{count} fil", "other": "{count} filer"},
    "count.upload": {"one": "{count} overførsel", "other": "{count} overførsler"},
  },
};

// Danish numbers inside engine texts: the engine writes thousands with commas.
function danishCount(text) {
  return String(text).replace(/,(?=\d{3}(?!\d))/g, '.');
}

// "2 minutes" -> "2 minutter"; the singular stays singular.
function durationDa(text) {
  const units = { hour: 'time', hours: 'timer', minute: 'minut', minutes: 'minutter', second: 'sekund', seconds: 'sekunder' };
  return String(text).replace(/(\d+) (hours|hour|minutes|minute|seconds|second)\b/g, (all, n, unit) => `${n} ${units[unit]}`);
}

const engineErrorsDa = {
  BUSY: [
    ['Tarvolin is working on another request', 'Tarvolin er i gang med en anden handling'],
    ['Wait for it to finish, then try again.', 'Vent, til den er færdig, og prøv så igen.'],
    ['Tarvolin is already reading several folders on this server', 'Tarvolin læser allerede flere mapper på denne server'],
    ['Wait a moment, then try again.', 'Vent et øjeblik, og prøv så igen.'],
    [/^Tarvolin already runs (\d+) transfers$/, (m) => `Tarvolin kører allerede ${danishCount(m[1])} overførsler`],
    [/^Tarvolin already runs (\d+) transfers on this server$/, (m) => `Tarvolin kører allerede ${danishCount(m[1])} overførsler på denne server`],
    ['The transfer waits in the queue and starts when a running transfer finishes.', 'Overførslen venter i køen og starter, når en igangværende overførsel er færdig.'],
    ['Another transfer is using this FTP connection', 'En anden overførsel bruger denne FTP-forbindelse'],
    ['Another transfer is writing to this destination', 'En anden overførsel skriver til denne destination'],
  ],
  UNKNOWN_ACTION: [
    ['This action is unavailable', 'Handlingen er ikke tilgængelig'],
    ['Return to Files and try again.', 'Gå tilbage til Filer, og prøv igen.'],
  ],
  SFTP_PATH_NOT_FOUND: [
    ['The server could not find this path', 'Serveren kunne ikke finde stien'],
    ['Refresh the server folder and select the file or folder again.', 'Opdater servermappen, og vælg filen eller mappen igen.'],
  ],
  SFTP_PERMISSION_DENIED: [
    ['The server denied access', 'Serveren nægtede adgang'],
    ['Choose a server folder you can access or ask your hosting provider to check your permissions.', 'Vælg en servermappe, du har adgang til, eller bed din hostingudbyder om at tjekke dine rettigheder.'],
  ],
  DESTINATION_EXISTS: [
    ['A file with this name already exists', 'Der findes allerede en fil med dette navn'],
    ['The original file was kept. Choose another destination folder or rename the source file.', 'Den oprindelige fil blev bevaret. Vælg en anden destinationsmappe, eller omdøb kildefilen.'],
  ],
  LOCAL_PERMISSION_DENIED: [
    ['Your computer denied access', 'Din computer nægtede adgang'],
    ['Choose a local path you can access, then try again.', 'Vælg en lokal sti, du har adgang til, og prøv så igen.'],
  ],
  LOCAL_PATH_NOT_FOUND: [
    ['The local path was not found', 'Den lokale sti blev ikke fundet'],
    ['Refresh the local folder and select the current file or folder.', 'Opdater den lokale mappe, og vælg den aktuelle fil eller mappe.'],
  ],
  CONNECTION_CLOSED: [
    ['The connection ended', 'Forbindelsen blev afbrudt'],
    ['Reconnect and check the destination before trying again.', 'Opret forbindelse igen, og tjek destinationen, før du prøver igen.'],
  ],
  OPERATION_FAILED: [
    ['Tarvolin could not complete this step', 'Tarvolin kunne ikke gennemføre dette trin'],
    ['Check the selected path and connection. The exact reason could not be confirmed.', 'Tjek den valgte sti og forbindelsen. Den præcise årsag kunne ikke fastslås.'],
  ],
  DEFAULT_FOLDER_INVALID: [
    ['Enter the full path of a folder', 'Angiv den fulde sti til en mappe'],
    ['Use a complete path such as /Users/me/Sites, or leave the field empty to start in your home folder.', 'Brug en fuld sti som /Users/me/Sites, eller lad feltet være tomt for at starte i din hjemmemappe.'],
  ],
  DEFAULT_FOLDER_MISSING: [
    ['This folder does not exist on this computer', 'Mappen findes ikke på denne computer'],
    ['Choose a folder that exists, or leave the field empty to start in your home folder.', 'Vælg en mappe, der findes, eller lad feltet være tomt for at starte i din hjemmemappe.'],
  ],
  SETTINGS_STORE: [
    ['The settings could not be saved', 'Indstillingerne kunne ikke gemmes'],
    ["Check access to Tarvolin's settings folder, then try again.", 'Tjek adgangen til Tarvolins indstillingsmappe, og prøv så igen.'],
  ],
  SITE_STORE: [
    ['Could not update saved servers', 'Gemte servere kunne ikke opdateres'],
    ['Check that Tarvolin can access its local settings folder.', 'Tjek, at Tarvolin har adgang til sin lokale indstillingsmappe.'],
    ['Connected, but Tarvolin could not save startup preferences', 'Forbundet, men Tarvolin kunne ikke gemme indstillingerne for opstart'],
    ['Check the local settings folder if you want Tarvolin to remember this connection.', 'Tjek den lokale indstillingsmappe, hvis Tarvolin skal huske denne forbindelse.'],
  ],
  INVALID_PROTOCOL: [
    ['Choose a connection protocol', 'Vælg en forbindelsesprotokol'],
    ['Select SFTP, FTP or FTPS.', 'Vælg SFTP, FTP eller FTPS.'],
    ['Choose how FTPS starts encryption', 'Vælg, hvordan FTPS starter krypteringen'],
    ['Select Automatic, Explicit (AUTH TLS) or Implicit TLS.', 'Vælg Automatisk, Eksplicit (AUTH TLS) eller Implicit TLS.'],
  ],
  SSH_CONFIG: [
    ['Your SSH config is only used for SFTP', 'Din SSH-konfiguration bruges kun til SFTP'],
    ['Turn off “Use my ~/.ssh/config”, or choose SFTP.', 'Slå “Brug min ~/.ssh/config” fra, eller vælg SFTP.'],
  ],
  DEMO_FTP_ONLY: [
    ['The demo server uses FTPS or FTP', 'Demoserveren bruger FTPS eller FTP'],
    ['Choose FTPS (or FTP) as the protocol, with username demo and password vexu.', 'Vælg FTPS (eller FTP) som protokol med brugernavnet demo og adgangskoden vexu.'],
  ],
  INVALID_CONNECTION: [
    ['Check the server details', 'Tjek serveroplysningerne'],
    ['This connection is unavailable', 'Forbindelsen er ikke tilgængelig'],
    ['Close the tab and connect again.', 'Luk fanen, og opret forbindelse igen.'],
  ],
  KEY_PATH: [
    ['Enter the full path to your SSH key', 'Angiv den fulde sti til din SSH-nøgle'],
    ['Use an absolute path to the private key on this computer.', 'Brug en absolut sti til den private nøgle på denne computer.'],
    ['This SSH key path cannot be used', 'Stien til SSH-nøglen kan ikke bruges'],
    ['Choose a key file whose path has no control characters and no ${ sequence.', 'Vælg en nøglefil, hvis sti ikke indeholder kontroltegn eller sekvensen ${.'],
    ['The SSH key was not found', 'SSH-nøglen blev ikke fundet'],
    ['Check that the private key file exists and you can access it.', 'Tjek, at filen med den private nøgle findes, og at du har adgang til den.'],
  ],
  HOST_KEY_REJECTED: [
    ['The server identity could not be verified', 'Serverens identitet kunne ikke bekræftes'],
    ['Check the fingerprint with your host before updating the trusted key.', 'Tjek fingeraftrykket med din udbyder, før du opdaterer den betroede nøgle.'],
  ],
  LOGIN_REJECTED: [
    ['The server refused your sign-in', 'Serveren afviste dit login'],
    ['Check your username and password, then try again.', 'Tjek dit brugernavn og din adgangskode, og prøv så igen.'],
    ['Check your username and SSH key. If your key has a passphrase, unlock it in your SSH agent first.', 'Tjek dit brugernavn og din SSH-nøgle. Hvis nøglen har en adgangssætning, skal du først låse den op i din SSH-agent.'],
    ['The server refused the sign-in', 'Serveren afviste login'],
    ['Check the username, password and protocol in Saved servers.', 'Tjek brugernavn, adgangskode og protokol under Gemte servere.'],
    ['This password cannot be used', 'Adgangskoden kan ikke bruges'],
    ['Passwords with line breaks are not supported. Check the password and try again.', 'Adgangskoder med linjeskift understøttes ikke. Tjek adgangskoden, og prøv igen.'],
  ],
  PASSWORD_REQUIRED: [
    ['This server asks for a password', 'Serveren beder om en adgangskode'],
    ['Enter the password for this account, or check that your SSH key is accepted by the server.', 'Skriv adgangskoden til kontoen, eller tjek, at serveren accepterer din SSH-nøgle.'],
    ['Reconnect to this server', 'Opret forbindelse til serveren igen'],
    ['Open Saved servers and connect again.', 'Åbn Gemte servere, og opret forbindelse igen.'],
    ['Enter the server password', 'Skriv serverens adgangskode'],
    ['Enter a password to enable remembered sign-in.', 'Skriv en adgangskode for at slå husket login til.'],
  ],
  SUBSYSTEM: [
    ['The server did not enable SFTP', 'Serveren har ikke slået SFTP til'],
    ['Ask your hosting provider to enable SFTP for this account.', 'Bed din hostingudbyder om at slå SFTP til for denne konto.'],
  ],
  UNREACHABLE: [
    ['Could not reach the server', 'Serveren kunne ikke nås'],
    ['Check the address, port and network, then try again.', 'Tjek adresse, port og netværk, og prøv så igen.'],
  ],
  SESSION_FAILED: [
    ['Tarvolin could not open SFTP', 'Tarvolin kunne ikke åbne SFTP'],
    ['Check the address, login and whether your host provides SFTP.', 'Tjek adressen og login, og om din udbyder tilbyder SFTP.'],
  ],
  FTP_REPLY_TOO_LARGE: [
    ['The server sent a reply that is too large', 'Serveren sendte et for stort svar'],
    ['Ask your hosting provider to shorten the FTP welcome or status message, or connect with SFTP.', 'Bed din hostingudbyder om at forkorte FTP-velkomst- eller statusbeskeden, eller forbind med SFTP.'],
  ],
  FTP_CONNECTION: [
    ['The file server stopped responding', 'Filserveren holdt op med at svare'],
    ['Check the host, port and network. Reconnect before trying the operation again.', 'Tjek vært, port og netværk. Opret forbindelse igen, før du prøver handlingen igen.'],
  ],
  FTP_550: [
    ['The server refused access to this path', 'Serveren nægtede adgang til stien'],
    ['Check that the file or folder exists and that your account can access it.', 'Tjek, at filen eller mappen findes, og at din konto har adgang til den.'],
  ],
  TRUST_STORE: [
    ['Could not save the trusted certificate', 'Det betroede certifikat kunne ikke gemmes'],
    ['Check that Tarvolin can write to its settings folder.', 'Tjek, at Tarvolin kan skrive i sin indstillingsmappe.'],
  ],
  FTPS_CERT_CHANGED: [
    ['The server certificate changed', 'Servercertifikatet er ændret'],
    ['This server presents a different certificate than the one you trusted. Continue only if your hosting provider confirmed the new fingerprint.', 'Serveren viser et andet certifikat end det, du har godkendt. Fortsæt kun, hvis din hostingudbyder har bekræftet det nye fingeraftryk.'],
  ],
  FTPS_CERT_UNTRUSTED: [
    ['Verify this server certificate', 'Bekræft servercertifikatet'],
    ['The certificate is self-signed, expired or issued for another name. Compare its fingerprint with the one supplied by your hosting provider before trusting it.', 'Certifikatet er selvsigneret, udløbet eller udstedt til et andet navn. Sammenlign fingeraftrykket med det, din hostingudbyder har oplyst, før du godkender det.'],
  ],
  FTPS_TLS: [
    ['The encrypted connection could not be verified', 'Den krypterede forbindelse kunne ikke bekræftes'],
    ['Check the server name and certificate with your hosting provider.', 'Tjek servernavnet og certifikatet med din hostingudbyder.'],
  ],
  CONNECTION_LIMIT: [
    ['Too many open connections', 'For mange åbne forbindelser'],
    ['Disconnect a server tab before opening another connection.', 'Afbryd en serverfane, før du åbner en ny forbindelse.'],
  ],
  SITE_NOT_FOUND: [
    ['This saved server was removed', 'Den gemte server er fjernet'],
    ['Refresh the server list and choose a saved server.', 'Opdater serverlisten, og vælg en gemt server.'],
  ],
  CREDENTIAL_STORE: [
    ['The saved password is unavailable', 'Den gemte adgangskode er ikke tilgængelig'],
    ['Enter the password again. Check that your system credential store is unlocked.', 'Skriv adgangskoden igen. Tjek, at systemets lager for loginoplysninger er låst op.'],
  ],
  START_FOLDER_UNAVAILABLE: [
    ['The start folder could not be opened, so Tarvolin opened the home folder', 'Startmappen kunne ikke åbnes, så Tarvolin åbnede hjemmemappen'],
    ['Check that the folder still exists, or change the start folder under Advanced settings in Saved servers.', 'Tjek, at mappen stadig findes, eller skift startmappen under Avancerede indstillinger i Gemte servere.'],
  ],
  FTP_REPLACE_UNAVAILABLE: [
    ['Use SFTP to replace server files', 'Brug SFTP til at erstatte filer på serveren'],
    ['FTP uploads create a separate copy. Use SFTP for confirmed replacement.', 'Upload via FTP opretter en separat kopi. Brug SFTP, når en fil skal erstattes.'],
  ],
  SITE_NAME: [
    ['Choose a shorter server name', 'Vælg et kortere servernavn'],
    ['Use a name with at most 120 bytes.', 'Brug et navn på højst 120 byte.'],
  ],
  SITE_GROUP: [
    ['Check the group name', 'Tjek gruppenavnet'],
    ['Use at most 3 levels separated by /, such as Clients/Company A, and at most 100 characters.', 'Brug højst 3 niveauer adskilt af /, f.eks. Kunder/Firma A, og højst 100 tegn.'],
  ],
  SITE_START_PATH: [
    ['Check the start folder', 'Tjek startmappen'],
    ['Enter a full server path such as /var/www, or leave the start folder empty to open the home folder.', 'Angiv en fuld sti på serveren som /var/www, eller lad startmappen være tom for at åbne hjemmemappen.'],
  ],
  SITE_LIMIT: [
    ['The server list is full', 'Serverlisten er fuld'],
    ['Remove a saved server before adding another.', 'Fjern en gemt server, før du tilføjer en ny.'],
  ],
  CREDENTIAL_CLEANUP: [
    ['The previous stored password could not be removed', 'Den tidligere gemte adgangskode kunne ikke fjernes'],
    ['Use your system credential settings to remove the old Tarvolin entry if needed.', 'Brug systemets indstillinger for loginoplysninger til at fjerne den gamle Tarvolin-post, hvis det er nødvendigt.'],
  ],
  GROUP_NOT_FOUND: [
    ['This group is no longer in Saved servers', 'Gruppen findes ikke længere under Gemte servere'],
    ['Refresh the server list and choose the group again.', 'Opdater serverlisten, og vælg gruppen igen.'],
  ],
  NOT_TRUSTED: [
    ['Connect to your server first', 'Opret forbindelse til din server først'],
    ['Open the connection and verify its fingerprint.', 'Åbn forbindelsen, og bekræft dens fingeraftryk.'],
  ],
  ASKPASS_UNAVAILABLE: [
    ['Tarvolin could not pass the password to OpenSSH', 'Tarvolin kunne ikke give adgangskoden videre til OpenSSH'],
    ['Check that Tarvolin can use its temporary folder, then try again.', 'Tjek, at Tarvolin kan bruge sin midlertidige mappe, og prøv så igen.'],
  ],
  SSH_MISSING: [
    ['OpenSSH is required', 'OpenSSH er påkrævet'],
    ['OpenSSH could not be started', 'OpenSSH kunne ikke startes'],
    ['Enable OpenSSH on this computer and try again.', 'Slå OpenSSH til på denne computer, og prøv igen.'],
    ['Enable the OpenSSH client on this computer and try again.', 'Slå OpenSSH-klienten til på denne computer, og prøv igen.'],
  ],
  VERIFY_HOST: [
    ['Verify this server', 'Bekræft serveren'],
    ['Compare one fingerprint with the one supplied by your hosting provider before trusting it.', 'Sammenlign et fingeraftryk med det, din hostingudbyder har oplyst, før du godkender serveren.'],
  ],
  NO_HOST_KEY: [
    ['Could not read a server fingerprint', 'Serverens fingeraftryk kunne ikke læses'],
    ['Check the address and ask your host which server key types are supported.', 'Tjek adressen, og spørg din udbyder, hvilke typer servernøgler der understøttes.'],
  ],
  PROXY_PASSWORD: [
    ['Passwords cannot be used through ProxyJump', 'Adgangskoder kan ikke bruges gennem ProxyJump'],
    ['Your password could be offered to the jump server instead. Sign in with an SSH key or agent for this alias, or turn off “Use my ~/.ssh/config”.', 'Din adgangskode kunne i stedet blive givet til mellemserveren. Log ind med en SSH-nøgle eller agent for dette alias, eller slå “Brug min ~/.ssh/config” fra.'],
  ],
  PROXY_UNSUPPORTED: [
    ['Tarvolin cannot verify a server behind ProxyJump yet', 'Tarvolin kan endnu ikke bekræfte en server bag ProxyJump'],
    ['This alias reaches its server through ProxyJump or ProxyCommand, so Tarvolin cannot read the server fingerprint for you to compare. This combination is not supported yet: connect to a server Tarvolin can reach directly, or turn off “Use my ~/.ssh/config”.', 'Dette alias når sin server gennem ProxyJump eller ProxyCommand, så Tarvolin kan ikke læse serverens fingeraftryk, som du skal sammenligne. Kombinationen understøttes endnu ikke: forbind til en server, Tarvolin kan nå direkte, eller slå “Brug min ~/.ssh/config” fra.'],
  ],
  FTPS_UNAVAILABLE: [
    ['The server did not start encrypted FTP', 'Serveren startede ikke krypteret FTP'],
    ['Verify the host, port and explicit FTPS support with your provider.', 'Tjek vært, port og understøttelse af eksplicit FTPS med din udbyder.'],
  ],
  FTPS_DATA_PROTECTION: [
    ['The server could not protect the file channel', 'Serveren kunne ikke beskytte filkanalen'],
    ['Check that the server supports private FTPS data connections.', 'Tjek, at serveren understøtter private FTPS-dataforbindelser.'],
  ],
  FTPS_DATA_TLS: [
    ['The secure file channel could not start', 'Den sikre filkanal kunne ikke startes'],
    ['Check that the FTPS server supports encrypted passive transfers.', 'Tjek, at FTPS-serveren understøtter krypterede passive overførsler.'],
  ],
  INVALID_NAME: [
    ['This file name is unavailable', 'Filnavnet kan ikke bruges'],
    ['Choose a file with a name supported by this computer.', 'Vælg en fil med et navn, som denne computer understøtter.'],
    ['Rename the local file before uploading.', 'Omdøb den lokale fil, før du uploader den.'],
    ['Rename the remote file to a name supported by this computer.', 'Omdøb filen på serveren til et navn, som denne computer understøtter.'],
  ],
  FTP_SIZE_MISMATCH: [
    ['The download size did not match', 'Størrelsen på det downloadede passede ikke'],
    ['Refresh the folder and try again. If it repeats, ask the hosting provider to check the file.', 'Opdater mappen, og prøv igen. Sker det igen, så bed hostingudbyderen om at tjekke filen.'],
  ],
  SOURCE_CHANGED: [
    ['The local file changed', 'Den lokale fil er ændret'],
    ['The local file changed during upload', 'Den lokale fil blev ændret under upload'],
    ['The server file changed during the download', 'Filen på serveren blev ændret under download'],
    ['Select the file again before uploading.', 'Vælg filen igen, før du uploader.'],
    ['The download was not saved. Wait until the file is no longer being updated, refresh the server folder and try again.', 'Det downloadede blev ikke gemt. Vent, til filen ikke længere opdateres, opdater servermappen, og prøv igen.'],
    ['Wait for it to finish saving, then try again.', 'Vent, til den er færdig med at gemme, og prøv så igen.'],
    ['Wait for it to finish saving, then verify the remote file before uploading again.', 'Vent, til den er færdig med at gemme, og tjek så filen på serveren, før du uploader igen.'],
    ['Wait for the file to finish saving, then try the upload again.', 'Vent, til filen er færdig med at gemme, og prøv så at uploade igen.'],
  ],
  FILE_REQUIRED: [
    ['Choose a file to download', 'Vælg en fil, der skal downloades'],
    ['Choose a file to upload', 'Vælg en fil, der skal uploades'],
    ['Choose a regular file to upload', 'Vælg en almindelig fil, der skal uploades'],
    ['Only regular files can be replaced', 'Kun almindelige filer kan erstattes'],
    ['Choose a destination that is not a folder or link.', 'Vælg en destination, der ikke er en mappe eller et link.'],
    ['Links and special files are not transferred.', 'Link og specielle filer overføres ikke.'],
    ['Open a folder and select an individual file.', 'Åbn en mappe, og vælg en enkelt fil.'],
  ],
  FTP_UPLOAD_NAME_UNKNOWN: [
    ['The server did not confirm a filename', 'Serveren bekræftede ikke et filnavn'],
    ['Check the server folder for an empty file before uploading again.', 'Se efter en tom fil i servermappen, før du uploader igen.'],
  ],
  TRANSFER_NOT_ACTIVE: [
    ['This transfer is no longer active', 'Overførslen er ikke længere aktiv'],
    ['Check its final status in Transfers.', 'Se dens endelige status under Overførsler.'],
  ],
  SAFE_REPLACE_UNAVAILABLE: [
    ['This server cannot replace files atomically', 'Serveren kan ikke erstatte filer atomart'],
    ['The original was kept. Use a server with the posix-rename@openssh.com extension.', 'Originalen blev bevaret. Brug en server med udvidelsen posix-rename@openssh.com.'],
  ],
  SAFE_UPLOAD_UNAVAILABLE: [
    ['This server cannot complete a protected upload', 'Serveren kan ikke gennemføre en beskyttet upload'],
    ['Use an OpenSSH-compatible SFTP server with hard links enabled. Tarvolin will preserve any existing file.', 'Brug en OpenSSH-kompatibel SFTP-server med hårde link slået til. Tarvolin bevarer en eventuel eksisterende fil.'],
  ],
  TEMP_REMAINS: [
    ['The file was uploaded', 'Filen blev uploadet'],
    ['The temporary transfer file could not be removed.', 'Den midlertidige overførselsfil kunne ikke fjernes.'],
  ],
  TRANSFER_FILTER_LIMIT: [
    ['Too many filter patterns', 'For mange filtermønstre'],
    ['Use at most 100 patterns, one per line.', 'Brug højst 100 mønstre, ét pr. linje.'],
    ['Use at most 20 patterns for one transfer.', 'Brug højst 20 mønstre til én overførsel.'],
  ],
  TRANSFER_FILTER_INVALID: [
    [/^This filter pattern cannot be used: ([\s\S]*)$/, (m) => `Filtermønsteret kan ikke bruges: ${m[1]}`],
    ['Use one name per line, such as *.log or build/ for folders only. A pattern cannot be empty, longer than 128 characters or contain / except at the end.', 'Brug ét navn pr. linje, f.eks. *.log eller build/ for kun mapper. Et mønster må ikke være tomt, være længere end 128 tegn eller indeholde / andre steder end til sidst.'],
  ],
  BANDWIDTH_INVALID: [
    ['Enter a speed from 8 KB/s to 1,000,000 KB/s', 'Angiv en hastighed fra 8 KB/s til 1.000.000 KB/s'],
    ['Use 0 or turn the limit off for full speed.', 'Brug 0, eller slå grænsen fra for fuld hastighed.'],
  ],
  BANDWIDTH_SCHEDULE_INVALID: [
    ['Enter a start and an end time', 'Angiv et start- og et sluttidspunkt'],
    ['Use two different times as HH:MM, for example 08:00 to 18:00, or leave both empty to limit all day.', 'Brug to forskellige tidspunkter som TT:MM, f.eks. 08:00 til 18:00, eller lad begge være tomme for at begrænse hele dagen.'],
  ],
  INVALID_PATH: [
    ['This path or name cannot be used', 'Stien eller navnet kan ikke bruges'],
    ['It holds a NUL character, which no file or folder name may contain. Open the folder again and choose the item from the list.', 'Den indeholder et NUL-tegn, som intet fil- eller mappenavn må indeholde. Åbn mappen igen, og vælg elementet på listen.'],
    ['Choose a regular source folder and destination', 'Vælg en almindelig kildemappe og en destination'],
    ['Open both parent folders and select the folder to copy.', 'Åbn begge overordnede mapper, og vælg den mappe, der skal kopieres.'],
  ],
  VERIFY_MISMATCH: [
    ['The copy does not match the source', 'Kopien svarer ikke til kilden'],
  ],
  RELAY_INVALID: [
    ['Choose a server item and a destination on another connection', 'Vælg et element på serveren og en destination på en anden forbindelse'],
    ['Open the item in one connection tab and the destination folder in another, then try again.', 'Åbn elementet i én forbindelsesfane og destinationsmappen i en anden, og prøv så igen.'],
  ],
  RELAY_FOLDER_FTP: [
    ['Folders are copied between servers only when one of them uses SFTP', 'Mapper kopieres kun mellem servere, når en af dem bruger SFTP'],
    ['Copy the files one by one, or connect one of the servers with SFTP.', 'Kopiér filerne én ad gangen, eller forbind en af serverne med SFTP.'],
  ],
  RELAY_NO_SPACE: [
    ['There is not enough free space on this computer', 'Der er ikke nok ledig plads på denne computer'],
    ['A copy between servers passes through a temporary folder here. Free some space on the system disk, then try again.', 'En kopi mellem servere går gennem en midlertidig mappe her. Frigør plads på systemdisken, og prøv så igen.'],
  ],
  RELAY_SIZE_UNKNOWN: [
    ['The source server did not report the size', 'Kildeserveren oplyste ikke størrelsen'],
    ['Tarvolin checks the size before copying between servers. Download the item and upload it yourself instead.', 'Tarvolin tjekker størrelsen, før der kopieres mellem servere. Download elementet, og upload det selv i stedet.'],
  ],
  RECONNECT_PAUSED: [
    ['Waiting before connecting again', 'Venter, før der oprettes forbindelse igen'],
    [/^The last attempt to connect or sign in failed\. Tarvolin waits (\d+) s before the next attempt, so your host does not block your address for repeated attempts\.$/,
      (m) => `Sidste forsøg på at oprette forbindelse eller logge ind mislykkedes. Tarvolin venter ${danishCount(m[1])} s før næste forsøg, så din udbyder ikke blokerer din adresse på grund af gentagne forsøg.`],
  ],
  PERMISSIONS_NOT_SET: [
    ['The file was uploaded with private permissions', 'Filen blev uploadet med private rettigheder'],
    [/^The server did not accept mode ([0-7]+)\. If a website cannot read the file, change its permissions in your hosting control panel\.$/,
      (m) => `Serveren accepterede ikke tilstanden ${m[1]}. Hvis et websted ikke kan læse filen, skal du ændre dens rettigheder i kontrolpanelet hos din hostingudbyder.`],
  ],
  INVALID_TRANSFER: [
    ['Choose a file and a destination', 'Vælg en fil og en destination'],
    ['Open both folders and select a file to transfer.', 'Åbn begge mapper, og vælg en fil, der skal overføres.'],
    ['Choose a file or folder', 'Vælg en fil eller mappe'],
    ['Refresh the source folder and select an item again.', 'Opdater kildemappen, og vælg et element igen.'],
  ],
  TRANSFER_CANCELLED: [
    ['Transfer stopped', 'Overførslen blev stoppet'],
    ['Check the destination for a complete, partial or temporary file before sending it again.', 'Se efter en hel, delvis eller midlertidig fil i destinationen, før du sender den igen.'],
    ['Files already copied are kept. Check the destination folder before sending it again.', 'Filer, der allerede er kopieret, bevares. Tjek destinationsmappen, før du sender den igen.'],
  ],
  TRANSFER_STALLED: [
    ['The transfer stopped making progress', 'Overførslen gik i stå'],
    [/^No data moved for (.+)\. Check the network and the server, then try again\. The destination may hold a partial or temporary file\.$/,
      (m) => `Der blev ikke overført data i ${durationDa(m[1])}. Tjek netværket og serveren, og prøv så igen. Destinationen kan indeholde en delvis eller midlertidig fil.`],
    [/^No data moved for (.+)\. Files already copied are kept\. Check the destination folder before sending it again\.$/,
      (m) => `Der blev ikke overført data i ${durationDa(m[1])}. Filer, der allerede er kopieret, bevares. Tjek destinationsmappen, før du sender den igen.`],
  ],
  TRANSFER_TIME_LIMIT: [
    [/^The transfer reached the (.+) limit$/, (m) => `Overførslen nåede grænsen på ${durationDa(m[1])}`],
    ['Split the transfer into smaller parts and try again. The destination may hold a partial or temporary file.', 'Del overførslen op i mindre dele, og prøv igen. Destinationen kan indeholde en delvis eller midlertidig fil.'],
  ],
  QUEUE_SET_ASIDE: [
    ['The saved transfer queue could not be read', 'Den gemte overførselskø kunne ikke læses'],
    [/^Tarvolin started with an empty queue and kept the old file as (.+) in its settings folder\. Add the transfers again if they are still needed\.$/,
      (m) => `Tarvolin startede med en tom kø og gemte den gamle fil som ${m[1]} i sin indstillingsmappe. Tilføj overførslerne igen, hvis du stadig har brug for dem.`],
  ],
  TRANSFER_INTERRUPTED: [
    ['This transfer was interrupted', 'Overførslen blev afbrudt'],
    ['Check the destination for a complete or partial copy before submitting it again. Waiting transfers can be resumed after reconnecting.', 'Se efter en hel eller delvis kopi i destinationen, før du sender den igen. Ventende overførsler kan genoptages, når forbindelsen er genoprettet.'],
  ],
  AUTHORIZED_KEYS_CHANGED: [
    ['authorized_keys changed on the server meanwhile', 'authorized_keys blev ændret på serveren i mellemtiden'],
    ['Nothing was changed. Try adding the key again.', 'Intet blev ændret. Prøv at tilføje nøglen igen.'],
  ],
  AUTHORIZED_KEYS_REPLACE: [
    ['This server cannot replace authorized_keys safely', 'Denne server kan ikke erstatte authorized_keys sikkert'],
    ['authorized_keys was not changed. Add the key yourself, or use a server with the posix-rename@openssh.com extension.', 'authorized_keys blev ikke ændret. Tilføj nøglen selv, eller brug en server med udvidelsen posix-rename@openssh.com.'],
  ],
  AUTHORIZED_KEYS_UNSAFE: [
    ['Tarvolin cannot safely change authorized_keys on this server', 'Tarvolin kan ikke ændre authorized_keys sikkert på denne server'],
    ["The server's ~/.ssh or ~/.ssh/authorized_keys is not a normal folder and file, or the file is too large. Add the key yourself.", 'Serverens ~/.ssh eller ~/.ssh/authorized_keys er ikke en almindelig mappe og fil, eller filen er for stor. Tilføj nøglen selv.'],
  ],
  BACKUP_INVALID: [
    ['This backup could not be read', 'Denne sikkerhedskopi kunne ikke læses'],
    ['Choose a file made with Export servers… in Tarvolin.', 'Vælg en fil, der er lavet med Eksportér servere… i Tarvolin.'],
  ],
  BACKUP_TOO_LARGE: [
    ['This backup is too large to import', 'Denne sikkerhedskopi er for stor til at blive importeret'],
    ['Choose a Tarvolin server backup of at most 3 MB.', 'Vælg en sikkerhedskopi af Tarvolin-servere på højst 3 MB.'],
  ],
  BACKUP_VERSION: [
    ['This backup was made by a newer Tarvolin', 'Denne sikkerhedskopi er lavet af en nyere version af Tarvolin'],
    ['Update Tarvolin, then import the backup again.', 'Opdatér Tarvolin, og importér så sikkerhedskopien igen.'],
  ],
  FTP_STOU_UNAVAILABLE: [
    ['This server does not accept unique uploads', 'Denne server accepterer ikke uploads under unikke navne'],
    ['Connect with SFTP or ask your host to enable the FTP STOU command.', 'Forbind med SFTP, eller bed din udbyder om at slå FTP-kommandoen STOU til.'],
  ],
  HISTORY_FILTER: [
    ['This result filter is unknown', 'Dette resultatfilter er ukendt'],
    ['Choose All, Completed, Failed or Cancelled.', 'Vælg Alle, Fuldført, Mislykket eller Annulleret.'],
  ],
  HISTORY_STORE: [
    ['The transfer history could not be read or changed', 'Overførselshistorikken kunne ikke læses eller ændres'],
    ["Check access to Tarvolin's settings folder and try again.", 'Tjek adgangen til Tarvolins indstillingsmappe, og prøv igen.'],
  ],
  INVALID_HOST_KEY: [
    ['Choose a saved server key', 'Vælg en gemt servernøgle'],
    ['Reopen Saved servers and choose the key again.', 'Åbn Gemte servere igen, og vælg nøglen igen.'],
  ],
  QUEUE_STORE: [
    ['The transfer queue could not be saved or restored', 'Overførselskøen kunne ikke gemmes eller gendannes'],
    ["Check access to Tarvolin's settings folder. Keep Tarvolin open until your transfers finish.", 'Tjek adgangen til Tarvolins indstillingsmappe. Hold Tarvolin åben, indtil dine overførsler er færdige.'],
  ],
  RELAY_TOO_LARGE: [
    [/^This is larger than (.+), the most Tarvolin copies between servers at once$/,
      (m) => `Dette er større end ${danishCount(m[1])}, som er det meste, Tarvolin kopierer mellem servere ad gangen`],
    ['Nothing was copied. Copy a smaller folder or fewer files, or download the item and upload it yourself.', 'Intet blev kopieret. Kopiér en mindre mappe eller færre filer, eller download elementet og upload det selv.'],
  ],
  SSH_KEYGEN_FAILED: [
    ['The key pair could not be created', 'Nøgleparret kunne ikke oprettes'],
    ['Check that OpenSSH (ssh-keygen) is installed and that you can write to your .ssh folder.', 'Tjek, at OpenSSH (ssh-keygen) er installeret, og at du kan skrive i din .ssh-mappe.'],
    ['OpenSSH ssh-keygen is required', 'OpenSSH ssh-keygen er påkrævet'],
    ['Enable the OpenSSH client on this computer and try again.', 'Slå OpenSSH-klienten til på denne computer, og prøv igen.'],
  ],
  SSH_KEY_EXISTS: [
    ['A key with this name already exists', 'Der findes allerede en nøgle med dette navn'],
    ['Choose another name. Tarvolin never replaces an existing key file.', 'Vælg et andet navn. Tarvolin erstatter aldrig en eksisterende nøglefil.'],
  ],
  SSH_KEY_NAME: [
    ['Choose a valid key name', 'Vælg et gyldigt nøglenavn'],
    ['Use letters, digits, dots, dashes or underscores, such as id_ed25519_work.', 'Brug bogstaver, cifre, punktummer, bindestreger eller understregninger, f.eks. id_ed25519_work.'],
    ['Choose a shorter comment', 'Vælg en kortere kommentar'],
    ['Use at most 200 characters without line breaks, such as you@laptop.', 'Brug højst 200 tegn uden linjeskift, f.eks. dig@laptop.'],
    ['This passphrase cannot be used', 'Denne adgangssætning kan ikke bruges'],
    ['Use at most 1,024 characters without line breaks or control characters.', 'Brug højst 1.024 tegn uden linjeskift eller kontroltegn.'],
  ],
  SSH_KEY_NOT_FOUND: [
    ['This SSH key was not found', 'SSH-nøglen blev ikke fundet'],
    ['Refresh the key list and choose the key again.', 'Opdatér nøglelisten, og vælg nøglen igen.'],
    ['This SSH key changed after you chose it', 'SSH-nøglen blev ændret, efter du valgte den'],
    ['Refresh the key list, check the fingerprint and try again.', 'Opdatér nøglelisten, tjek fingeraftrykket, og prøv igen.'],
  ],
  SSH_KEY_SFTP_ONLY: [
    ['SSH keys can only be added over SFTP', 'SSH-nøgler kan kun tilføjes over SFTP'],
    ['Connect to the server with SFTP, then add the key.', 'Forbind til serveren med SFTP, og tilføj så nøglen.'],
  ],
  SSH_KEY_STORE: [
    ['Your SSH key folder could not be used', 'Din SSH-nøglemappe kunne ikke bruges'],
    ['Check that the .ssh folder in your home folder exists and that you can access it.', 'Tjek, at .ssh-mappen i din hjemmemappe findes, og at du har adgang til den.'],
  ],
  SYNC_PROFILE_STORE: [
    ['The sync profiles could not be saved', 'Synkroniseringsprofilerne kunne ikke gemmes'],
    ["Check access to Tarvolin's settings folder, then try again.", 'Tjek adgangen til Tarvolins indstillingsmappe, og prøv så igen.'],
  ],
  VERIFY_SKIPPED: [
    ['Some files were not verified', 'Nogle filer blev ikke kontrolleret'],
    ['The transfer was not verified', 'Overførslen blev ikke kontrolleret'],
  ],
};

function storageArea() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function language() {
  return currentLanguage;
}

function locale() {
  return localeOf[currentLanguage] || 'en-US';
}

// Building an Intl formatter costs far more than using one, and a panel formats
// a date for every row it draws, so each language and set of options keeps one.
const formatters = new Map();
function formatter(kind, options) {
  const cacheKey = `${kind}|${locale()}|${JSON.stringify(options)}`;
  let format = formatters.get(cacheKey);
  if (!format) {
    format = kind === 'number' ? new Intl.NumberFormat(locale(), options) : new Intl.DateTimeFormat(locale(), options);
    formatters.set(cacheKey, format);
  }
  return format;
}

function formatNumber(value, options = {}) {
  return formatter('number', options).format(value);
}

const dateOptions = { year: 'numeric', month: 'numeric', day: 'numeric' };
const dateTimeOptions = { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' };
const timeOptions = { hour: '2-digit', minute: '2-digit', second: '2-digit' };

function formatDate(value) {
  return formatter('date', dateOptions).format(new Date(value));
}

function formatDateTime(value) {
  return formatter('date', dateTimeOptions).format(new Date(value));
}

function formatTime(value) {
  return formatter('date', timeOptions).format(new Date(value));
}

const pluralRules = new Map();
function pluralForm(count) {
  let rules = pluralRules.get(locale());
  if (!rules) {
    rules = new Intl.PluralRules(locale());
    pluralRules.set(locale(), rules);
  }
  return rules.select(count);
}

function isPlural(value) {
  return value !== null && typeof value === 'object' && typeof value.other === 'string';
}

function fillPlaceholders(text, params) {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => {
    if (!params || !Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    if (value === null || value === undefined) return '';
    if (typeof value === 'number') return formatNumber(value);
    return String(value);
  });
}

function t(key, params = {}) {
  const own = dictionaries[currentLanguage] || dictionaries.en;
  let value = Object.prototype.hasOwnProperty.call(own, key) ? own[key] : dictionaries.en[key];
  if (value === undefined) return key;
  if (isPlural(value)) {
    const form = pluralForm(Number(params && params.count));
    value = typeof value[form] === 'string' ? value[form] : value.other;
  }
  return fillPlaceholders(value, params);
}

function translateText(pairs, text) {
  if (typeof text !== 'string' || text === '') return text;
  for (const [from, to] of pairs) {
    if (typeof from === 'string') {
      if (from === text) return to;
    } else {
      const match = from.exec(text);
      if (match) return to(match);
    }
  }
  return text;
}

function localizeIssue(problem) {
  if (!problem || currentLanguage !== 'da' || !problem.code) return problem;
  const pairs = Object.prototype.hasOwnProperty.call(engineErrorsDa, problem.code) ? engineErrorsDa[problem.code] : null;
  if (!pairs) return problem;
  const title = translateText(pairs, problem.title);
  const next = translateText(pairs, problem.next);
  if (title === problem.title && next === problem.next) return problem;
  return { ...problem, title, next };
}

function placeholdersOf(value) {
  const texts = isPlural(value) ? Object.values(value).filter((v) => typeof v === 'string') : [value];
  const names = new Set();
  for (const text of texts) for (const m of String(text).matchAll(/\{([A-Za-z0-9_]+)\}/g)) names.add(m[1]);
  return names;
}

function localizeReason(code, detail, fallback = '') {
  if (typeof code !== 'string' || code === '') return fallback;
  const key = `reason.${code}`;
  if (!Object.prototype.hasOwnProperty.call(dictionaries.en, key)) return fallback;
  const params = detail !== null && typeof detail === 'object' && !Array.isArray(detail) ? detail : {};
  const own = dictionaries[currentLanguage] && dictionaries[currentLanguage][key] !== undefined ? dictionaries[currentLanguage][key] : dictionaries.en[key];
  for (const name of placeholdersOf(own)) {
    if (!Object.prototype.hasOwnProperty.call(params, name) || params[name] === null || params[name] === undefined) return fallback;
  }
  return t(key, params);
}

function detectLanguage(nav = typeof navigator !== 'undefined' ? navigator : {}) {
  const storage = storageArea();
  let saved = null;
  try {
    saved = storage ? storage.getItem(storageKey) : null;
  } catch {
    saved = null;
  }
  if (languages.includes(saved)) return saved;
  const browser = String((nav && (nav.language || (nav.languages && nav.languages[0]))) || '');
  return /^da(?![a-z0-9])/i.test(browser) ? 'da' : 'en';
}

function translateDocument(doc = typeof document !== 'undefined' ? document : null) {
  if (!doc) return;
  const attributes = [
    ['data-i18n', (el, text) => { el.textContent = text; }],
    ['data-i18n-placeholder', (el, text) => el.setAttribute('placeholder', text)],
    ['data-i18n-title', (el, text) => el.setAttribute('title', text)],
    ['data-i18n-aria-label', (el, text) => el.setAttribute('aria-label', text)],
  ];
  for (const [attribute, apply] of attributes) {
    for (const el of doc.querySelectorAll(`[${attribute}]`)) apply(el, t(el.getAttribute(attribute)));
  }
}

function setLanguage(code, { save = true } = {}) {
  currentLanguage = languages.includes(code) ? code : 'en';
  if (save) {
    try {
      const storage = storageArea();
      if (storage) storage.setItem(storageKey, currentLanguage);
    } catch {
      // A storage that refuses writes still lets the language change for this page.
    }
  }
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.lang = currentLanguage;
    translateDocument(document);
  }
  for (const listener of languageListeners) listener(currentLanguage);
  return currentLanguage;
}

function onChange(listener) {
  languageListeners.push(listener);
}

const TarvolinI18n = {
  dictionaries, engineErrorsDa, languages, storageKey, detectLanguage, setLanguage, translateDocument,
  localizeReason, language, onChange,
};

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    ...TarvolinI18n, t, locale, formatNumber, formatDate, formatDateTime, formatTime, localizeIssue, durationDa,
  };
}
