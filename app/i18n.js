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
    "html.choose-folder": "Choose folder…",
    "html.welcome-title": "Welcome to Tarvolin",
    "html.welcome-lead": "Three short steps to get going. You can skip them and open this guide again from Help.",
    "html.welcome-step-look": "Choose language and appearance",
    "html.welcome-appearance": "Appearance",
    "html.welcome-dark": "Dark",
    "html.welcome-light": "Light",
    "html.welcome-step-connect": "Connect to a server",
    "html.welcome-connect": "Connect…",
    "html.welcome-step-import": "Import from FileZilla, WinSCP or Cyberduck",
    "html.welcome-import": "Import…",
    "html.recent-servers": "Recent servers",
    "html.empty-connect": "Connect…",
    "html.empty-import": "Import…",
    "html.whats-new-title": "What's new",
    "html.whats-new-close-label": "Close What's new",
    "html.whats-new-ondri": "Ondri AI follows along",
    "html.whats-new-ondri-text": "Explains errors as they happen, sums up your session and can read a file you choose. A local scan stops keys and passwords before anything is sent.",
    "html.whats-new-transfers": "Faster transfers",
    "html.whats-new-transfers-text": "Up to 4 transfers at once, fewer round trips for small files over SFTP and a live speed graph.",
    "html.whats-new-sync": "Sync profiles",
    "html.whats-new-sync-text": "Save a folder pair and run it with one click or on a schedule. Nothing is deleted unless the profile says so.",
    "html.whats-new-tabs": "Connection tabs",
    "html.whats-new-tabs-text": "Several servers open at once, copy between servers and import from FileZilla, WinSCP or Cyberduck.",
    "html.whats-new-files": "Text diff, editor and filters",
    "html.whats-new-files-text": "See changes line by line, edit text files, browse zip files and skip .git or node_modules.",
    "html.whats-new-security": "SSH keys",
    "html.whats-new-security-text": "Create an ed25519 key, install it on the server, or sign in to SFTP with a password.",
    "html.whats-new-mac": "On the Mac",
    "html.whats-new-mac-text": "Drag files to and from Finder, Quick Look on Space and a Dock badge while transfers run.",
    "html.whats-new-try-ondri": "Try Ondri",
    "html.whats-new-note": "Open this again from Help & support or the command palette.",
    "welcome.skip": "Skip guide",
    "welcome.close": "Close",
    "welcome.palette": "Welcome guide",
    "whatsNew.version": "Tarvolin {version}",
    "whatsNew.palette": "What's new",
    "recent.saveFirst": "Save this server in Saved servers to keep its recent folders.",
    "recent.none": "No recent folders yet",
    "recent.hint": "Enter opens · Esc closes",
    "mac.notify.failed.title": "Transfer failed",
    "mac.notify.failed.body": "{name} on {host}",
    "mac.notify.done.title": "Transfers finished",
    "mac.notify.doneFailed.body": "{done} complete, {failed} failed.",
    "mac.notify.done.body": {"one": "{count} transfer complete.", "other": "{count} transfers complete."},
    "mac.settings.notify": "Notify when transfers finish or fail while Tarvolin is in the background",
    "mac.footer.quickLook": "Quick Look",
    "finder.drop.upload": "Upload to this server folder",
    "finder.drop.open": "Open in the local panel",
    "finder.invalid.title": "These items cannot be used",
    "finder.invalid.next": "Drag files or folders of this computer, at most 500 at a time. Links need a target that still exists.",
    "finder.busy.title": "Files cannot be transferred right now",
    "finder.busy.next": "Connect to a server, open a folder there and wait for the current operation to finish.",
    "finder.skipped": {"one": "{count} item was skipped.", "other": "{count} items were skipped."},
    "finder.promise.stopped": "The download was stopped or removed from the queue.",
    "finder.browserDrop.title": "Files cannot be dropped into this window",
    "finder.browserDrop.next": "The browser does not tell Tarvolin where dropped files are. Open their folder in the local panel, select them and choose Transfer.",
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
    "html.ssh-keys": "SSH keys",
    "html.ssh-keys-2": "SSH keys…",
    "html.ssh-keys-hint": "Your key pairs in ~/.ssh. Tarvolin shows the public keys and never reads a private key.",
    "html.ssh-key-new": "Create a new Ed25519 key",
    "html.ssh-key-name": "File name",
    "html.ssh-key-comment": "Comment",
    "html.ssh-key-passphrase": "Passphrase (optional)",
    "html.ssh-key-passphrase-again": "Repeat passphrase",
    "html.ssh-key-passphrase-hint": "The passphrase goes only to ssh-keygen and is never saved or logged. Without one, anyone who gets the key file can use it.",
    "html.ssh-key-create": "Create key",
    "html.ssh-key-choice": "Key in ~/.ssh",
    "html.done": "Done",
    "ssh.loading": "Reading ~/.ssh…",
    "ssh.count": {"one": "{count} key in {folder}.", "other": "{count} keys in {folder}."},
    "ssh.empty": "No public keys in {folder}.",
    "ssh.fingerprint": "Fingerprint: {fingerprint}",
    "ssh.noPrivate": "No private key next to it",
    "ssh.copy": "Copy public key",
    "ssh.install": "Add to server…",
    "ssh.installNeedsSftp": "Connect to an SFTP server first.",
    "ssh.copied": "The public key {name} was copied.",
    "ssh.copyFailed": "The clipboard is unavailable. Open {name}.pub and copy it yourself.",
    "ssh.confirmTitle": "Add {name} to {server}?",
    "ssh.confirmText": "Tarvolin adds this key to ~/.ssh/authorized_keys on {server} and keeps every existing line. Anyone with the private key can then sign in as {user}.",
    "ssh.confirm": "Add key",
    "ssh.installing": "Adding the key…",
    "ssh.installed": "{name} was added to {server}.",
    "ssh.present": "{server} already has {name}. Nothing was changed.",
    "ssh.mismatch": "The passphrases do not match.",
    "ssh.creating": "Creating the key…",
    "ssh.created": "{name} was created.",
    "ssh.choose": "Choose a key in ~/.ssh…",
    "palette.sshKeys": "SSH keys…",
    "palette.group.Actions": "Actions",
    "palette.group.Saved servers": "Saved servers",
    "palette.group.Recent servers": "Recent servers",
    "palette.group.Bookmarks": "Bookmarks",
    "palette.group.Recent folders": "Recent folders",
    "palette.group.Connection tabs": "Connection tabs",
    "palette.unavailable": "Not available right now.",
    "palette.connectFirst": "Connect to a server first.",
    "palette.pauseFirst": "Pause the queue before changing servers.",
    "palette.savedServers": "Saved servers…",
    "palette.connect": "Connect…",
    "palette.quickBlocked": "Quick connect is unavailable while an operation runs or transfers wait.",
    "palette.disconnect": "Disconnect",
    "palette.newTab": "New connection tab",
    "palette.tabLimit": "No more than {count} connection tabs can be open.",
    "palette.refresh": "Refresh folder",
    "palette.newFolder": "New folder…",
    "palette.upload": "Upload selected",
    "palette.download": "Download selected",
    "palette.selectLocal": "Select files or folders in the local panel first.",
    "palette.selectRemote": "Select files or folders in the server panel first.",
    "palette.selectOne": "Select exactly one item first.",
    "palette.deleteServer": "Delete from server…",
    "palette.compare": "Compare folders…",
    "palette.search": "Search subfolders",
    "palette.hidden": "Toggle hidden files",
    "palette.pauseQueue": "Pause queue",
    "palette.emptyQueue": "No transfers wait in the queue.",
    "palette.showTransfers": "Show transfers",
    "palette.settings": "Settings…",
    "palette.help": "Help & support…",
    "palette.ai": "Ask Ondri AI",
    "palette.alreadyConnected": "This server is connected in this tab.",
    "palette.goTo": "Go to {name}",
    "palette.open": "Open {name}",
    "palette.switchTab": "Switch to tab {label}",
    "palette.tabShowing": "This tab is showing.",
    "palette.tabN": "Tab {n}",
    "palette.results": {"one": "{count} result", "other": "{count} results"},
    "palette.noResults": "No results",
    "palette.noMatch": "No matching commands.",
    "palette.isUnavailable": "{label} is unavailable. {reason}",
    "xfer.blocked.title": "Nothing was transferred",
    "xfer.blocked.select": "Select files or folders first, then press F5.",
    "xfer.blocked.loading": "Wait until the folder has loaded, then press F5 again.",
    "html.command-palette": "Command palette",
    "html.type-a-command-server-or": "Type a command, server or folder…",
    "html.search-commands-servers-bookmarks-and": "Search commands, servers, bookmarks and folders",
    "html.results": "Results",
    "html.choose-enter-runs-esc-closes": "↑ ↓ choose · Enter runs · Esc closes",
    "html.key-path-example": "/home/you/.ssh/id_ed25519",
    "html.choose": "Choose…",
    "html.use-my-ssh-config-aliases": "Use my ~/.ssh/config (aliases, ProxyJump, IdentityFile)",
    "html.your-ssh-config-can-run": "Your SSH config can run commands (ProxyCommand) when Tarvolin connects. Only enable this if you trust your ~/.ssh/config.",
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
    "html.trusted-server-keys": "Trusted server keys",
    "html.tarvolin-remembers-each-sftp-server": "Tarvolin remembers each SFTP server key, and each FTPS certificate your system does not trust, the first time you verify it. Remove one only if your host confirmed it changed; you will verify the new fingerprint on the next connection.",
    "hostkey.none": "No server keys are saved yet.",
    "hostkey.unknownServer": "Unknown server",
    "hostkey.unreadable": "Unreadable key",
    "hostkey.ftpsCertSubject": "FTPS certificate {subject} SHA-256 {sha}",
    "hostkey.ftpsCert": "FTPS certificate SHA-256 {sha}",
    "hostkey.remove": "Remove the saved key of {name}",
    "hostkey.confirmRemoval": "Confirm removal of the saved key of {name}",
    "hostkey.removed.title": "Server key removed",
    "hostkey.removed.next": "The next connection to this server asks you to verify its fingerprint again.",
    "hostkey.review": "Review new server key…",
    "hostkey.warning": "This server now presents a different key than the one you trusted. That happens when a host reinstalls or replaces its key, but it can also mean someone is intercepting the connection. Continue only if your hosting provider confirmed the change. The old key will be forgotten and the new fingerprints shown for you to compare.",
    "hostkey.forget": "Forget old key and verify",
    "editor.hostOrAlias": "Host or alias",
    "editor.serverAddress": "Server address",
    "editor.aliasPlaceholder": "sftp.example.com or an alias from ~/.ssh/config",
    "editor.readFrom": "Read from {address}, the address your SSH config gives for this alias.",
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
    "history.completed": "Completed",
    "history.failed": "Failed",
    "history.cancelled": "Cancelled",
    "history.upload": "Upload",
    "history.download": "Download",
    "history.plan": "Update plan ({direction})",
    "history.unknownDirection": "unknown",
    "history.showing": {"one": "Showing {shown} of {count} transfer", "other": "Showing {shown} of {count} transfers"},
    "history.showingMatching": {"one": "Showing {shown} of {count} matching transfer", "other": "Showing {shown} of {count} matching transfers"},
    "history.noMatch": "No transfers match.",
    "history.none": "No transfers recorded yet.",
    "speed.now": "Now {speed}",
    "speed.average": "Average {speed}",
    "speed.left": "Time left for the queue: {time}",
    "speed.unknown": "unknown, some sizes are not known",
    "speed.estimating": "estimating…",
    "speed.paused": "paused",
    "speed.underMinute": "under a minute",
    "speed.minutes": {"one": "about {count} minute", "other": "about {count} minutes"},
    "speed.hours": "about {hours} h {minutes} min",
    "speed.idle": "No transfers running",
    "speed.limit": "Limit {speed}",
    "speed.scale": "Top {speed}",
    "speed.chart": "Total transfer speed over the last 60 seconds: now {now}, highest {peak}.",
    "speed.chartLimit": "Speed limit {speed}.",
    "view.sortBy": "Sort by {column}",
    "html.transfer-speed": "Transfer speed",
    "html.history": "History",
    "html.search-history": "Search history",
    "html.result": "Result",
    "html.all-results": "All results",
    "html.completed": "Completed",
    "html.failed": "Failed",
    "html.cancelled": "Cancelled",
    "html.export-csv": "Export CSV…",
    "html.clear-history": "Clear history…",
    "html.show-older-transfers": "Show older transfers",
    "html.time": "Time",
    "html.direction": "Direction",
    "html.speed": "Speed",
    "html.clear-transfer-history": "Clear transfer history?",
    "html.every-recorded-transfer-is-removed": "Every recorded transfer is removed from this computer. Your files and the transfer queue are not changed. This cannot be undone.",
    "html.keep-history": "Keep history",
    "html.clear-history-confirm": "Clear history",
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
    "common.cancel": "Cancel",
    "common.stop": "Stop",
    "count.item": {"one": "{count} item", "other": "{count} items"},
    "count.link": {"one": "{count} link", "other": "{count} links"},
    "count.file": {"one": "{count} file", "other": "{count} files"},
    "count.upload": {"one": "{count} upload", "other": "{count} uploads"},
    "html.copy-to-another-server": "Copy to another server…",
    "html.destination-connection": "Destination connection",
    "html.relay-hint": "The item passes through a private temporary folder on this computer and is removed from it afterwards. Up to 20 GiB per copy.",
    "html.add-to-queue": "Add to queue",
    "relay.copyTo": "Copy to {label}…",
    "relay.copyToAnother": "Copy to another server…",
    "relay.source": "From {label}: {path}",
    "relay.chooseFolder": "Choose a connection tab and enter a server folder that starts with /.",
    "relay.queued": "{name} was added to the queue: copy to {to}.",
    "relay.job": "{from} → {to} · {path}",
    "relay.phase.download": "Downloading {step}/{steps}",
    "relay.phase.upload": "Uploading {step}/{steps}",
    "relay.history": "Server to server",
    "html.export-servers": "Export servers…",
    "html.import-servers": "Import servers…",
    "html.import-other": "Import from FileZilla, WinSCP or Cyberduck…",
    "html.import-preview": "Servers to import",
    "html.import-selected": "Import selected",
    "import.none": "No servers in this file can be imported.",
    "import.bookmarks": {"one": "{count} bookmark", "other": "{count} bookmarks"},
    "import.keyFile": "SSH key path only, not the key: {path}",
    "import.keyMissing": "SSH key not found on this computer, so the server is imported without it: {path}",
    "import.localBookmarks": {"one": "Also adds {count} bookmark on this computer.", "other": "Also adds {count} bookmarks on this computer."},
    "import.skippedTitle": "Skipped ({count})",
    "import.done": {"one": "{count} server imported, {skipped} skipped. Passwords are never imported — enter them when you connect.", "other": "{count} servers imported, {skipped} skipped. Passwords are never imported — enter them when you connect."},
    "import.tooLarge.title": "This file is too large to import",
    "import.tooLarge.next": "Choose a FileZilla, WinSCP or Cyberduck file of at most 2 MB.",
    "import.oneFile.title": "Choose one file at a time",
    "import.oneFile.next": "Several files can be chosen together only for Cyberduck .duck bookmarks.",
    "import.unreadable.title": "The file could not be read",
    "import.unreadable.next": "Choose the file again.",
    "import.note.IMPORT_TLS_REQUIRED": "Imported as FTPS with explicit TLS: the other program used TLS whenever this server offered it.",
    "backup.exported": {"one": "Exported {count} server with its groups and bookmarks. Passwords and SSH keys are not in the file.", "other": "Exported {count} servers with their groups and bookmarks. Passwords and SSH keys are not in the file."},
    "backup.tooLarge.title": "This backup is too large to import",
    "backup.tooLarge.next": "Choose a Tarvolin server backup of at most 3 MB.",
    "bm.add": "Bookmark this folder",
    "bm.remove": "Remove the bookmark for this folder",
    "bm.saveFirst": "Save this server in Saved servers to bookmark its folders.",
    "bm.open": "Open a bookmarked folder",
    "bm.added": "Bookmarked {name}.",
    "bm.removed": "Removed the bookmark for {name}.",
    "bm.limit.title": "You already have {count} bookmarks here",
    "bm.limit.next": "Remove a bookmark before adding another.",
    "bm.emptyLocal": "No bookmarks on this computer yet",
    "bm.emptyServer": "No bookmarks for this server yet",
    "bm.hint": "Enter opens · Delete removes · ☆ or ⌘D / Ctrl+D bookmarks the open folder",
    "groups.count": {"one": "{count} server", "other": "{count} servers"},
    "groups.rename": "Rename",
    "groups.renameName": "Rename group {name}",
    "groups.newName": "New name for group {name}",
    "groups.suggest": "This name looks like it includes a folder. Move the server to the group “{group}” and name it “{name}”?",
    "html.use-as-group": "Use as group",
    "reason.IMPORT_NO_HOST": "No server address is saved",
    "reason.IMPORT_INVALID_PORT": "The port is not between 1 and 65535",
    "reason.IMPORT_NO_USER": "No username is saved",
    "reason.IMPORT_INVALID_HOST": "The server address is not valid",
    "reason.IMPORT_INVALID_USER": "The username is not valid for {protocol}",
    "reason.IMPORT_DUPLICATE": "Same server and username as “{name}”",
    "reason.IMPORT_TOO_MANY": "Tarvolin imports at most {count} servers at a time",
    "reason.IMPORT_MORE_SKIPPED": {"one": "{count} more server was skipped", "other": "{count} more servers were skipped"},
    "reason.IMPORT_ALREADY_SAVED": "Already in Saved servers as “{name}”",
    "reason.IMPORT_MERGED": "Already in Saved servers as “{name}”; its bookmarks, group and start folder were merged in",
    "reason.IMPORT_LIST_FULL": "The server list is full",
    "reason.IMPORT_NO_PROTOCOL": "The bookmark does not name a protocol",
    "reason.IMPORT_BOOKMARK_PROTOCOL": "Tarvolin supports SFTP, FTP and FTPS; this bookmark uses {protocol}",
    "reason.IMPORT_BOOKMARK_FILE": "This bookmark file could not be read",
    "reason.IMPORT_PROTOCOL_UNSUPPORTED": "Tarvolin supports SFTP, FTP and FTPS; this server uses another protocol",
    "reason.IMPORT_SCP_UNSUPPORTED": "SCP sessions are not supported; change the session to SFTP in WinSCP or add it as SFTP",
    "reason.IMPORT_FTPS_UNKNOWN": "The FTPS setting is not recognised",
    "reason.IMPORT_WEBDAV_UNSUPPORTED": "Tarvolin supports SFTP, FTP and FTPS; this session uses WebDAV, S3 or another protocol",
    "reason.VERIFY_TOO_LARGE": "Some files were too large to verify: at most {limit} are verified per transfer.",
    "reason.VERIFY_NO_FEAT": "This server does not list its features (FEAT), so it offers neither HASH nor XSHA256 for checking files. Use SFTP to verify transfers.",
    "reason.VERIFY_NO_HASH": "This server supports neither HASH with SHA-256 nor XSHA256, so it cannot verify transfers. Use SFTP to verify transfers.",
    "reason.VERIFY_HASH_REFUSED": "The server refused to select SHA-256 for HASH (reply {reply}).",
    "reason.VERIFY_HASH_UNREADABLE": "The server's hash reply could not be read.",
    "reason.VERIFY_HASH_FAILED": "The server did not hash {name} (reply {reply}).",
    "common.save": "Save",
    "html.parallel": "Parallel",
    "html.parallel-title": "How many transfers run at the same time",
    "html.verify-title": "Compare SHA-256 checksums of both copies after each transfer. FTP and FTPS servers need HASH or XSHA256 support.",
    "html.verify-after-transfer": "Verify after transfer (SHA-256)",
    "html.speed-limit-title": "Limit how fast all transfers together may upload and download",
    "html.speed-limit-open": "Speed limit…",
    "html.speed-limit": "Speed limit",
    "html.speed-limit-hint": "One limit for all transfers together. A change also applies to transfers that are running. Leave a field empty for no limit in that direction.",
    "html.limit-transfer-speed": "Limit transfer speed",
    "html.upload-speed": "Upload ↑",
    "html.download-speed": "Download ↓",
    "html.no-limit": "No limit",
    "html.upload-unit": "Upload unit",
    "html.download-unit": "Download unit",
    "html.only-between": "Only between",
    "html.from": "From",
    "html.to": "To",
    "html.save": "Save",
    "html.settings-hint": "Changes apply at once. Export saves them to a file without passwords or servers.",
    "html.appearance": "Appearance",
    "html.theme": "Theme",
    "html.dark": "Dark",
    "html.light": "Light",
    "html.transfers-at-the-same-time": "Transfers at the same time",
    "html.ask-before-replacing-or-merging": "Ask before replacing or merging",
    "html.leave-out-filtered-items-in": "Leave out filtered items in folders",
    "html.filters-one-per-line": "Filters, one per line",
    "html.filters-hint": "A name such as .git or *.tmp, or a name ending in / for folders only. Applies inside folders you transfer or compare. Files you select yourself are always transferred.",
    "html.restore-defaults": "Restore defaults",
    "html.save-filters": "Save filters",
    "html.panels": "Panels",
    "html.show-hidden-files": "Show hidden files",
    "html.local-folder-at-start": "Local folder at start",
    "html.home-folder": "Home folder",
    "html.use-open-folder": "Use open folder",
    "html.save-folder": "Save folder",
    "html.time-tolerance-when-comparing-seconds": "Time tolerance when comparing (seconds)",
    "html.tolerance-hint": "Times closer than this count as equal when Ignore small time differences is on. 0 to 60 seconds; 2 suits FTP and FAT disks.",
    "html.ssh": "SSH",
    "html.ssh-keys-open": "SSH keys…",
    "html.privacy": "Privacy",
    "html.clear-transfer-history-open": "Clear transfer history…",
    "html.clear-recent-folders": "Clear recent folders",
    "html.export-settings": "Export settings…",
    "html.import-settings": "Import settings…",
    "verify.failed": "Verification failed: {names}",
    "verify.ok": "Verified ✓",
    "verify.partial": "Verified ✓ {matched} of {total} files · {skipped} not verified",
    "verify.not": "Not verified",
    "bw.limited": "Limited to {speeds}",
    "filters.saved": "Filters saved.",
    "filters.summary.on": {"one": "{count} filter is on.", "other": "{count} filters are on."},
    "filters.summary.off": "Filters are off. Folders are transferred in full.",
    "filters.summary.empty": "No filters. Folders are transferred in full.",
    "filters.excluded": {"one": "{count} item left out by filters", "other": "{count} items left out by filters"},
    "filters.more": "and {count} more",
    "filters.retry": "Transfer again without filters",
    "filters.off": "Filters were off for this transfer.",
    "filters.compareAgain": "Scan again without filters",
    "settings.bandwidth.off": "No speed limit.",
    "settings.bandwidth.on": "Limited to {speeds}.",
    "settings.bandwidth.window": "Limited to {speeds} from {start} to {end}.",
    "settings.default.home": "Tarvolin starts in your home folder.",
    "settings.default.set": "Tarvolin starts in this folder.",
    "settings.default.missing": "This folder is not available now, so Tarvolin starts in your home folder.",
    "settings.default.saved": "The local folder at start was saved.",
    "settings.recentCleared": "Recent folders were cleared.",
    "settings.exported": "Settings were exported. The file holds no passwords or servers.",
    "settings.import.notSettings": "This file does not hold Tarvolin settings.",
    "settings.import.version": "This settings file has an unsupported version. Tarvolin reads version {version}.",
    "settings.import.notJson": "The file could not be read as JSON.",
    "settings.import.tooLarge": "The file is too large for a settings file.",
    "settings.import.applied": {"one": "{count} setting was imported.", "other": "{count} settings were imported."},
    "settings.import.ignored": "Unknown fields were ignored: {fields}.",
    "settings.import.rejected": "These fields were not imported:",
    "settings.import.invalidField": "{field}: the value is not valid",
    "settings.tolerance.invalid": "Enter whole seconds from 0 to {max}.",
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
    "html.choose-folder": "Vælg mappe…",
    "html.welcome-title": "Velkommen til Tarvolin",
    "html.welcome-lead": "Tre korte trin, så er du i gang. Du kan springe dem over og åbne guiden igen fra Hjælp.",
    "html.welcome-step-look": "Vælg sprog og udseende",
    "html.welcome-appearance": "Udseende",
    "html.welcome-dark": "Mørkt",
    "html.welcome-light": "Lyst",
    "html.welcome-step-connect": "Forbind til en server",
    "html.welcome-connect": "Forbind…",
    "html.welcome-step-import": "Importér fra FileZilla, WinSCP eller Cyberduck",
    "html.welcome-import": "Importér…",
    "html.recent-servers": "Seneste servere",
    "html.empty-connect": "Forbind…",
    "html.empty-import": "Importér…",
    "html.whats-new-title": "Nyheder",
    "html.whats-new-close-label": "Luk Nyheder",
    "html.whats-new-ondri": "Ondri AI følger med",
    "html.whats-new-ondri-text": "Forklarer fejl, mens de sker, opsummerer din session og kan læse en fil, du vælger. En lokal scanning stopper nøgler og adgangskoder, før noget sendes.",
    "html.whats-new-transfers": "Hurtigere overførsler",
    "html.whats-new-transfers-text": "Op til 4 overførsler ad gangen, færre rundture for små filer over SFTP og en levende hastighedsgraf.",
    "html.whats-new-sync": "Synkroniseringsprofiler",
    "html.whats-new-sync-text": "Gem et mappepar, og kør det med ét klik eller efter en tidsplan. Intet slettes, medmindre profilen siger det.",
    "html.whats-new-tabs": "Forbindelsesfaner",
    "html.whats-new-tabs-text": "Flere servere åbne på én gang, kopiér mellem servere, og importér fra FileZilla, WinSCP eller Cyberduck.",
    "html.whats-new-files": "Tekstsammenligning, editor og filtre",
    "html.whats-new-files-text": "Se ændringer linje for linje, redigér tekstfiler, gennemse zip-filer, og spring .git eller node_modules over.",
    "html.whats-new-security": "SSH-nøgler",
    "html.whats-new-security-text": "Opret en ed25519-nøgle, installér den på serveren, eller log ind på SFTP med en adgangskode.",
    "html.whats-new-mac": "På Mac",
    "html.whats-new-mac-text": "Træk filer til og fra Finder, Lynoversigt med mellemrumstasten og et mærke i Dock, mens overførsler kører.",
    "html.whats-new-try-ondri": "Prøv Ondri",
    "html.whats-new-note": "Åbn dette igen fra Hjælp & support eller kommandopaletten.",
    "welcome.skip": "Spring guiden over",
    "welcome.close": "Luk",
    "welcome.palette": "Velkomstguide",
    "whatsNew.version": "Tarvolin {version}",
    "whatsNew.palette": "Nyheder",
    "recent.saveFirst": "Gem serveren under Gemte servere for at huske dens seneste mapper.",
    "recent.none": "Ingen seneste mapper endnu",
    "recent.hint": "Enter åbner · Esc lukker",
    "mac.notify.failed.title": "Overførslen mislykkedes",
    "mac.notify.failed.body": "{name} på {host}",
    "mac.notify.done.title": "Overførsler færdige",
    "mac.notify.doneFailed.body": "{done} gennemført, {failed} mislykkedes.",
    "mac.notify.done.body": {"one": "{count} overførsel gennemført.", "other": "{count} overførsler gennemført."},
    "mac.settings.notify": "Giv besked, når overførsler bliver færdige eller mislykkes, mens Tarvolin er i baggrunden",
    "mac.footer.quickLook": "Lynoversigt",
    "finder.drop.upload": "Upload til denne servermappe",
    "finder.drop.open": "Åbn i det lokale panel",
    "finder.invalid.title": "Disse elementer kan ikke bruges",
    "finder.invalid.next": "Træk filer eller mapper fra denne computer, højst 500 ad gangen. Genveje skal pege på noget, der stadig findes.",
    "finder.busy.title": "Filer kan ikke overføres lige nu",
    "finder.busy.next": "Forbind til en server, åbn en mappe der, og vent, til den igangværende handling er færdig.",
    "finder.skipped": {"one": "{count} element blev sprunget over.", "other": "{count} elementer blev sprunget over."},
    "finder.promise.stopped": "Overførslen blev stoppet eller fjernet fra køen.",
    "finder.browserDrop.title": "Filer kan ikke slippes i dette vindue",
    "finder.browserDrop.next": "Browseren fortæller ikke Tarvolin, hvor slupne filer ligger. Åbn deres mappe i det lokale panel, markér dem, og vælg Overfør.",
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
    "html.ssh-keys": "SSH-nøgler",
    "html.ssh-keys-2": "SSH-nøgler…",
    "html.ssh-keys-hint": "Dine nøglepar i ~/.ssh. Tarvolin viser de offentlige nøgler og læser aldrig en privat nøgle.",
    "html.ssh-key-new": "Opret en ny Ed25519-nøgle",
    "html.ssh-key-name": "Filnavn",
    "html.ssh-key-comment": "Kommentar",
    "html.ssh-key-passphrase": "Adgangsfrase (valgfri)",
    "html.ssh-key-passphrase-again": "Gentag adgangsfrasen",
    "html.ssh-key-passphrase-hint": "Adgangsfrasen går kun til ssh-keygen og bliver aldrig gemt eller logget. Uden en kan alle, der får fat i nøglefilen, bruge den.",
    "html.ssh-key-create": "Opret nøgle",
    "html.ssh-key-choice": "Nøgle i ~/.ssh",
    "html.done": "Færdig",
    "ssh.loading": "Læser ~/.ssh…",
    "ssh.count": {"one": "{count} nøgle i {folder}.", "other": "{count} nøgler i {folder}."},
    "ssh.empty": "Ingen offentlige nøgler i {folder}.",
    "ssh.fingerprint": "Fingeraftryk: {fingerprint}",
    "ssh.noPrivate": "Ingen privat nøgle ved siden af",
    "ssh.copy": "Kopiér offentlig nøgle",
    "ssh.install": "Tilføj til server…",
    "ssh.installNeedsSftp": "Forbind først til en SFTP-server.",
    "ssh.copied": "Den offentlige nøgle {name} blev kopieret.",
    "ssh.copyFailed": "Udklipsholderen er ikke tilgængelig. Åbn {name}.pub, og kopiér den selv.",
    "ssh.confirmTitle": "Tilføj {name} til {server}?",
    "ssh.confirmText": "Tarvolin tilføjer nøglen til ~/.ssh/authorized_keys på {server} og bevarer alle eksisterende linjer. Alle med den private nøgle kan derefter logge ind som {user}.",
    "ssh.confirm": "Tilføj nøgle",
    "ssh.installing": "Tilføjer nøglen…",
    "ssh.installed": "{name} blev tilføjet til {server}.",
    "ssh.present": "{server} har allerede {name}. Intet blev ændret.",
    "ssh.mismatch": "Adgangsfraserne er ikke ens.",
    "ssh.creating": "Opretter nøglen…",
    "ssh.created": "{name} blev oprettet.",
    "ssh.choose": "Vælg en nøgle i ~/.ssh…",
    "palette.sshKeys": "SSH-nøgler…",
    "palette.group.Actions": "Handlinger",
    "palette.group.Saved servers": "Gemte servere",
    "palette.group.Recent servers": "Seneste servere",
    "palette.group.Bookmarks": "Bogmærker",
    "palette.group.Recent folders": "Seneste mapper",
    "palette.group.Connection tabs": "Forbindelsesfaner",
    "palette.unavailable": "Ikke tilgængelig lige nu.",
    "palette.connectFirst": "Forbind til en server først.",
    "palette.pauseFirst": "Sæt køen på pause, før du skifter server.",
    "palette.savedServers": "Gemte servere…",
    "palette.connect": "Forbind…",
    "palette.quickBlocked": "Hurtig forbindelse er ikke mulig, mens en handling kører eller overførsler venter.",
    "palette.disconnect": "Afbryd forbindelsen",
    "palette.newTab": "Ny forbindelsesfane",
    "palette.tabLimit": "Der kan højst være {count} forbindelsesfaner åbne.",
    "palette.refresh": "Opdater mappe",
    "palette.newFolder": "Ny mappe…",
    "palette.upload": "Upload det valgte",
    "palette.download": "Hent det valgte",
    "palette.selectLocal": "Vælg filer eller mapper i det lokale panel først.",
    "palette.selectRemote": "Vælg filer eller mapper i serverpanelet først.",
    "palette.selectOne": "Vælg præcis ét element først.",
    "palette.deleteServer": "Slet fra serveren…",
    "palette.compare": "Sammenlign mapper…",
    "palette.search": "Søg i undermapper",
    "palette.hidden": "Vis eller skjul skjulte filer",
    "palette.pauseQueue": "Sæt køen på pause",
    "palette.emptyQueue": "Ingen overførsler venter i køen.",
    "palette.showTransfers": "Vis overførsler",
    "palette.settings": "Indstillinger…",
    "palette.help": "Hjælp og support…",
    "palette.ai": "Spørg Ondri AI",
    "palette.alreadyConnected": "Denne server er forbundet i denne fane.",
    "palette.goTo": "Gå til {name}",
    "palette.open": "Åbn {name}",
    "palette.switchTab": "Skift til fanen {label}",
    "palette.tabShowing": "Denne fane vises.",
    "palette.tabN": "Fane {n}",
    "palette.results": {"one": "{count} resultat", "other": "{count} resultater"},
    "palette.noResults": "Ingen resultater",
    "palette.noMatch": "Ingen kommandoer passer.",
    "palette.isUnavailable": "{label} er ikke tilgængelig. {reason}",
    "xfer.blocked.title": "Intet blev overført",
    "xfer.blocked.select": "Vælg filer eller mapper først, og tryk så på F5.",
    "xfer.blocked.loading": "Vent, til mappen er indlæst, og tryk så på F5 igen.",
    "html.command-palette": "Kommandopalet",
    "html.type-a-command-server-or": "Skriv en kommando, server eller mappe…",
    "html.search-commands-servers-bookmarks-and": "Søg i kommandoer, servere, bogmærker og mapper",
    "html.results": "Resultater",
    "html.choose-enter-runs-esc-closes": "↑ ↓ vælg · Enter kører · Esc lukker",
    "html.key-path-example": "/home/dig/.ssh/id_ed25519",
    "html.choose": "Vælg…",
    "html.use-my-ssh-config-aliases": "Brug min ~/.ssh/config (aliasser, ProxyJump, IdentityFile)",
    "html.your-ssh-config-can-run": "Din SSH-konfiguration kan køre kommandoer (ProxyCommand), når Tarvolin opretter forbindelse. Slå kun dette til, hvis du stoler på din ~/.ssh/config.",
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
    "html.trusted-server-keys": "Betroede servernøgler",
    "html.tarvolin-remembers-each-sftp-server": "Tarvolin husker hver SFTP-servernøgle og hvert FTPS-certifikat, som dit system ikke stoler på, første gang du bekræfter det. Fjern kun en, hvis din udbyder har bekræftet, at den er ændret; du bekræfter det nye fingeraftryk ved næste forbindelse.",
    "hostkey.none": "Der er endnu ingen gemte servernøgler.",
    "hostkey.unknownServer": "Ukendt server",
    "hostkey.unreadable": "Ulæselig nøgle",
    "hostkey.ftpsCertSubject": "FTPS-certifikat {subject} SHA-256 {sha}",
    "hostkey.ftpsCert": "FTPS-certifikat SHA-256 {sha}",
    "hostkey.remove": "Fjern den gemte nøgle for {name}",
    "hostkey.confirmRemoval": "Bekræft fjernelse af den gemte nøgle for {name}",
    "hostkey.removed.title": "Servernøglen er fjernet",
    "hostkey.removed.next": "Næste forbindelse til serveren beder dig bekræfte dens fingeraftryk igen.",
    "hostkey.review": "Gennemse ny servernøgle…",
    "hostkey.warning": "Serveren viser nu en anden nøgle end den, du stolede på. Det sker, når en udbyder geninstallerer eller udskifter sin nøgle, men det kan også betyde, at nogen opsnapper forbindelsen. Fortsæt kun, hvis din hostingudbyder har bekræftet ændringen. Den gamle nøgle glemmes, og de nye fingeraftryk vises, så du kan sammenligne dem.",
    "hostkey.forget": "Glem den gamle nøgle og bekræft",
    "editor.hostOrAlias": "Vært eller alias",
    "editor.serverAddress": "Serveradresse",
    "editor.aliasPlaceholder": "sftp.example.com eller et alias fra ~/.ssh/config",
    "editor.readFrom": "Læst fra {address}, den adresse din SSH-konfiguration angiver for dette alias.",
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
    "history.completed": "Fuldført",
    "history.failed": "Mislykket",
    "history.cancelled": "Annulleret",
    "history.upload": "Upload",
    "history.download": "Download",
    "history.plan": "Opdateringsplan ({direction})",
    "history.unknownDirection": "ukendt",
    "history.showing": {"one": "Viser {shown} af {count} overførsel", "other": "Viser {shown} af {count} overførsler"},
    "history.showingMatching": {"one": "Viser {shown} af {count} matchende overførsel", "other": "Viser {shown} af {count} matchende overførsler"},
    "history.noMatch": "Ingen overførsler matcher.",
    "history.none": "Der er ikke registreret nogen overførsler endnu.",
    "speed.now": "Nu {speed}",
    "speed.average": "Gennemsnit {speed}",
    "speed.left": "Tid tilbage for køen: {time}",
    "speed.unknown": "ukendt, nogle størrelser kendes ikke",
    "speed.estimating": "beregner…",
    "speed.paused": "sat på pause",
    "speed.underMinute": "under et minut",
    "speed.minutes": {"one": "ca. {count} minut", "other": "ca. {count} minutter"},
    "speed.hours": "ca. {hours} t {minutes} min",
    "speed.idle": "Ingen overførsler kører",
    "speed.limit": "Grænse {speed}",
    "speed.scale": "Top {speed}",
    "speed.chart": "Samlet overførselshastighed de seneste 60 sekunder: nu {now}, højest {peak}.",
    "speed.chartLimit": "Hastighedsgrænse {speed}.",
    "view.sortBy": "Sortér efter {column}",
    "html.transfer-speed": "Overførselshastighed",
    "html.history": "Historik",
    "html.search-history": "Søg i historikken",
    "html.result": "Resultat",
    "html.all-results": "Alle resultater",
    "html.completed": "Fuldført",
    "html.failed": "Mislykket",
    "html.cancelled": "Annulleret",
    "html.export-csv": "Eksportér CSV…",
    "html.clear-history": "Ryd historik…",
    "html.show-older-transfers": "Vis ældre overførsler",
    "html.time": "Tidspunkt",
    "html.direction": "Retning",
    "html.speed": "Hastighed",
    "html.clear-transfer-history": "Ryd overførselshistorikken?",
    "html.every-recorded-transfer-is-removed": "Alle registrerede overførsler fjernes fra denne computer. Dine filer og overførselskøen ændres ikke. Det kan ikke fortrydes.",
    "html.keep-history": "Behold historik",
    "html.clear-history-confirm": "Ryd historik",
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
    "common.cancel": "Annuller",
    "common.stop": "Stop",
    "count.item": {"one": "{count} element", "other": "{count} elementer"},
    "count.link": {"one": "{count} link", "other": "{count} links"},
    "count.file": {"one": "{count} fil", "other": "{count} filer"},
    "count.upload": {"one": "{count} overførsel", "other": "{count} overførsler"},
    "html.copy-to-another-server": "Kopiér til en anden server…",
    "html.destination-connection": "Destinationsforbindelse",
    "html.relay-hint": "Elementet passerer gennem en privat midlertidig mappe på denne computer og fjernes derfra bagefter. Op til 20 GiB pr. kopi.",
    "html.add-to-queue": "Føj til køen",
    "relay.copyTo": "Kopiér til {label}…",
    "relay.copyToAnother": "Kopiér til en anden server…",
    "relay.source": "Fra {label}: {path}",
    "relay.chooseFolder": "Vælg en forbindelsesfane, og angiv en servermappe, der begynder med /.",
    "relay.queued": "{name} blev føjet til køen: kopiér til {to}.",
    "relay.job": "{from} → {to} · {path}",
    "relay.phase.download": "Downloader {step}/{steps}",
    "relay.phase.upload": "Uploader {step}/{steps}",
    "relay.history": "Server til server",
    "html.export-servers": "Eksportér servere…",
    "html.import-servers": "Importér servere…",
    "html.import-other": "Importér fra FileZilla, WinSCP eller Cyberduck…",
    "html.import-preview": "Servere til import",
    "html.import-selected": "Importér valgte",
    "import.none": "Ingen servere i denne fil kan importeres.",
    "import.bookmarks": {"one": "{count} bogmærke", "other": "{count} bogmærker"},
    "import.keyFile": "Kun stien til SSH-nøglen, ikke selve nøglen: {path}",
    "import.keyMissing": "SSH-nøglen findes ikke på denne computer, så serveren importeres uden den: {path}",
    "import.localBookmarks": {"one": "Tilføjer også {count} bogmærke på denne computer.", "other": "Tilføjer også {count} bogmærker på denne computer."},
    "import.skippedTitle": "Sprunget over ({count})",
    "import.done": {"one": "{count} server importeret, {skipped} sprunget over. Adgangskoder importeres aldrig — indtast dem, når du forbinder.", "other": "{count} servere importeret, {skipped} sprunget over. Adgangskoder importeres aldrig — indtast dem, når du forbinder."},
    "import.tooLarge.title": "Denne fil er for stor til at blive importeret",
    "import.tooLarge.next": "Vælg en FileZilla-, WinSCP- eller Cyberduck-fil på højst 2 MB.",
    "import.oneFile.title": "Vælg én fil ad gangen",
    "import.oneFile.next": "Flere filer kan kun vælges sammen for Cyberduck .duck-bogmærker.",
    "import.unreadable.title": "Filen kunne ikke læses",
    "import.unreadable.next": "Vælg filen igen.",
    "import.note.IMPORT_TLS_REQUIRED": "Importeret som FTPS med eksplicit TLS: det andet program brugte TLS, når denne server tilbød det.",
    "backup.exported": {"one": "Eksporterede {count} server med dens grupper og bogmærker. Adgangskoder og SSH-nøgler er ikke i filen.", "other": "Eksporterede {count} servere med deres grupper og bogmærker. Adgangskoder og SSH-nøgler er ikke i filen."},
    "backup.tooLarge.title": "Denne sikkerhedskopi er for stor til at blive importeret",
    "backup.tooLarge.next": "Vælg en sikkerhedskopi af Tarvolin-servere på højst 3 MB.",
    "bm.add": "Bogmærk denne mappe",
    "bm.remove": "Fjern bogmærket for denne mappe",
    "bm.saveFirst": "Gem denne server under Gemte servere for at bogmærke dens mapper.",
    "bm.open": "Åbn en bogmærket mappe",
    "bm.added": "Bogmærkede {name}.",
    "bm.removed": "Fjernede bogmærket for {name}.",
    "bm.limit.title": "Du har allerede {count} bogmærker her",
    "bm.limit.next": "Fjern et bogmærke, før du tilføjer et nyt.",
    "bm.emptyLocal": "Ingen bogmærker på denne computer endnu",
    "bm.emptyServer": "Ingen bogmærker for denne server endnu",
    "bm.hint": "Enter åbner · Delete fjerner · ☆ eller ⌘D / Ctrl+D bogmærker den åbne mappe",
    "groups.count": {"one": "{count} server", "other": "{count} servere"},
    "groups.rename": "Omdøb",
    "groups.renameName": "Omdøb gruppen {name}",
    "groups.newName": "Nyt navn til gruppen {name}",
    "groups.suggest": "Dette navn ser ud til at indeholde en mappe. Vil du flytte serveren til gruppen “{group}” og kalde den “{name}”?",
    "html.use-as-group": "Brug som gruppe",
    "reason.IMPORT_NO_HOST": "Der er ikke gemt nogen serveradresse",
    "reason.IMPORT_INVALID_PORT": "Porten er ikke mellem 1 og 65535",
    "reason.IMPORT_NO_USER": "Der er ikke gemt noget brugernavn",
    "reason.IMPORT_INVALID_HOST": "Serveradressen er ikke gyldig",
    "reason.IMPORT_INVALID_USER": "Brugernavnet er ikke gyldigt for {protocol}",
    "reason.IMPORT_DUPLICATE": "Samme server og brugernavn som “{name}”",
    "reason.IMPORT_TOO_MANY": "Tarvolin importerer højst {count} servere ad gangen",
    "reason.IMPORT_MORE_SKIPPED": {"one": "{count} server mere blev sprunget over", "other": "{count} servere mere blev sprunget over"},
    "reason.IMPORT_ALREADY_SAVED": "Findes allerede i Gemte servere som “{name}”",
    "reason.IMPORT_MERGED": "Findes allerede i Gemte servere som “{name}”; dens bogmærker, gruppe og startmappe blev flettet ind",
    "reason.IMPORT_LIST_FULL": "Serverlisten er fuld",
    "reason.IMPORT_NO_PROTOCOL": "Bogmærket angiver ingen protokol",
    "reason.IMPORT_BOOKMARK_PROTOCOL": "Tarvolin understøtter SFTP, FTP og FTPS; dette bogmærke bruger {protocol}",
    "reason.IMPORT_BOOKMARK_FILE": "Denne bogmærkefil kunne ikke læses",
    "reason.IMPORT_PROTOCOL_UNSUPPORTED": "Tarvolin understøtter SFTP, FTP og FTPS; denne server bruger en anden protokol",
    "reason.IMPORT_SCP_UNSUPPORTED": "SCP-sessioner understøttes ikke; skift sessionen til SFTP i WinSCP, eller tilføj den som SFTP",
    "reason.IMPORT_FTPS_UNKNOWN": "FTPS-indstillingen genkendes ikke",
    "reason.IMPORT_WEBDAV_UNSUPPORTED": "Tarvolin understøtter SFTP, FTP og FTPS; denne session bruger WebDAV, S3 eller en anden protokol",
    "reason.VERIFY_TOO_LARGE": "Nogle filer var for store til at blive kontrolleret: højst {limit} kontrolleres pr. overførsel.",
    "reason.VERIFY_NO_FEAT": "Denne server oplyser ikke sine funktioner (FEAT), så den tilbyder hverken HASH eller XSHA256 til at kontrollere filer. Brug SFTP for at kontrollere overførsler.",
    "reason.VERIFY_NO_HASH": "Denne server understøtter hverken HASH med SHA-256 eller XSHA256, så den kan ikke kontrollere overførsler. Brug SFTP for at kontrollere overførsler.",
    "reason.VERIFY_HASH_REFUSED": "Serveren afviste at vælge SHA-256 til HASH (svar {reply}).",
    "reason.VERIFY_HASH_UNREADABLE": "Serverens hash-svar kunne ikke læses.",
    "reason.VERIFY_HASH_FAILED": "Serveren beregnede ikke hash for {name} (svar {reply}).",
    "common.save": "Gem",
    "html.parallel": "Parallelt",
    "html.parallel-title": "Hvor mange overførsler der kører på samme tid",
    "html.verify-title": "Sammenlign SHA-256-kontrolsummer for begge kopier efter hver overførsel. FTP- og FTPS-servere skal understøtte HASH eller XSHA256.",
    "html.verify-after-transfer": "Kontrollér efter overførsel (SHA-256)",
    "html.speed-limit-title": "Begræns, hvor hurtigt alle overførsler tilsammen må uploade og downloade",
    "html.speed-limit-open": "Hastighedsgrænse…",
    "html.speed-limit": "Hastighedsgrænse",
    "html.speed-limit-hint": "Én grænse for alle overførsler tilsammen. En ændring gælder også for overførsler, der kører. Lad et felt være tomt for ingen grænse i den retning.",
    "html.limit-transfer-speed": "Begræns overførselshastigheden",
    "html.upload-speed": "Upload ↑",
    "html.download-speed": "Download ↓",
    "html.no-limit": "Ingen grænse",
    "html.upload-unit": "Enhed for upload",
    "html.download-unit": "Enhed for download",
    "html.only-between": "Kun mellem",
    "html.from": "Fra",
    "html.to": "Til",
    "html.save": "Gem",
    "html.settings-hint": "Ændringer gælder med det samme. Eksport gemmer dem i en fil uden adgangskoder eller servere.",
    "html.appearance": "Udseende",
    "html.theme": "Tema",
    "html.dark": "Mørk",
    "html.light": "Lys",
    "html.transfers-at-the-same-time": "Overførsler på samme tid",
    "html.ask-before-replacing-or-merging": "Spørg før erstatning eller sammenlægning",
    "html.leave-out-filtered-items-in": "Udelad filtrerede elementer i mapper",
    "html.filters-one-per-line": "Filtre, ét pr. linje",
    "html.filters-hint": "Et navn som .git eller *.tmp, eller et navn, der ender på /, kun for mapper. Gælder i mapper, du overfører eller sammenligner. Filer, du selv vælger, overføres altid.",
    "html.restore-defaults": "Gendan standard",
    "html.save-filters": "Gem filtre",
    "html.panels": "Paneler",
    "html.show-hidden-files": "Vis skjulte filer",
    "html.local-folder-at-start": "Lokal mappe ved start",
    "html.home-folder": "Hjemmemappe",
    "html.use-open-folder": "Brug den åbne mappe",
    "html.save-folder": "Gem mappe",
    "html.time-tolerance-when-comparing-seconds": "Tidstolerance ved sammenligning (sekunder)",
    "html.tolerance-hint": "Tider, der ligger tættere på hinanden end dette, tæller som ens, når Ignorer små tidsforskelle er slået til. 0 til 60 sekunder; 2 passer til FTP og FAT-diske.",
    "html.ssh": "SSH",
    "html.ssh-keys-open": "SSH-nøgler…",
    "html.privacy": "Privatliv",
    "html.clear-transfer-history-open": "Ryd overførselshistorik…",
    "html.clear-recent-folders": "Ryd seneste mapper",
    "html.export-settings": "Eksporter indstillinger…",
    "html.import-settings": "Importer indstillinger…",
    "verify.failed": "Kontrollen fejlede: {names}",
    "verify.ok": "Kontrolleret ✓",
    "verify.partial": "Kontrolleret ✓ {matched} af {total} filer · {skipped} ikke kontrolleret",
    "verify.not": "Ikke kontrolleret",
    "bw.limited": "Begrænset til {speeds}",
    "filters.saved": "Filtrene er gemt.",
    "filters.summary.on": {"one": "{count} filter er slået til.", "other": "{count} filtre er slået til."},
    "filters.summary.off": "Filtrene er slået fra. Mapper overføres i deres helhed.",
    "filters.summary.empty": "Ingen filtre. Mapper overføres i deres helhed.",
    "filters.excluded": {"one": "{count} element udeladt af filtre", "other": "{count} elementer udeladt af filtre"},
    "filters.more": "og {count} mere",
    "filters.retry": "Overfør igen uden filtre",
    "filters.off": "Filtrene var slået fra for denne overførsel.",
    "filters.compareAgain": "Scan igen uden filtre",
    "settings.bandwidth.off": "Ingen hastighedsgrænse.",
    "settings.bandwidth.on": "Begrænset til {speeds}.",
    "settings.bandwidth.window": "Begrænset til {speeds} fra {start} til {end}.",
    "settings.default.home": "Tarvolin starter i din hjemmemappe.",
    "settings.default.set": "Tarvolin starter i denne mappe.",
    "settings.default.missing": "Mappen er ikke tilgængelig lige nu, så Tarvolin starter i din hjemmemappe.",
    "settings.default.saved": "Den lokale mappe ved start blev gemt.",
    "settings.recentCleared": "Seneste mapper blev ryddet.",
    "settings.exported": "Indstillingerne blev eksporteret. Filen indeholder ingen adgangskoder eller servere.",
    "settings.import.notSettings": "Filen indeholder ikke Tarvolin-indstillinger.",
    "settings.import.version": "Indstillingsfilen har en version, der ikke understøttes. Tarvolin læser version {version}.",
    "settings.import.notJson": "Filen kunne ikke læses som JSON.",
    "settings.import.tooLarge": "Filen er for stor til at være en indstillingsfil.",
    "settings.import.applied": {"one": "{count} indstilling blev importeret.", "other": "{count} indstillinger blev importeret."},
    "settings.import.ignored": "Ukendte felter blev ignoreret: {fields}.",
    "settings.import.rejected": "Disse felter blev ikke importeret:",
    "settings.import.invalidField": "{field}: værdien er ikke gyldig",
    "settings.tolerance.invalid": "Angiv hele sekunder fra 0 til {max}.",
  },
};

// The Danish wording of engine problems, by problem code. `title` and `next`
// are texts, or plural pairs chosen by the parameter `count`, whose {name}
// placeholders take the problem's parameters; {name:duration} takes a number of
// milliseconds. A code the engine words in several ways lists them under
// `cases`, picked by the parameter `case`; a case's texts come before the
// code's own. `FTP_n` and `SFTP_STATUS_n` word the codes that end in the peer's
// own reply or status number.
const engineProblemsDa = {
  ALREADY_PRESENT: {
    title: { one: 'Mappen blev genoptaget. {count} fil, der allerede fandtes, blev bevaret', other: 'Mappen blev genoptaget. {count} filer, der allerede fandtes, blev bevaret' },
    next: 'Filerne havde samme størrelse og dato som kilden, så de blev ikke kopieret igen.',
  },
  ASKPASS_UNAVAILABLE: {
    title: 'Tarvolin kunne ikke give adgangskoden videre til OpenSSH',
    next: 'Tjek, at Tarvolin kan bruge sin midlertidige mappe, og prøv så igen.',
  },
  AUTHORIZED_KEYS_CHANGED: {
    title: 'authorized_keys blev ændret på serveren i mellemtiden',
    next: 'Intet blev ændret. Prøv at tilføje nøglen igen.',
  },
  AUTHORIZED_KEYS_REPLACE: {
    title: 'Denne server kan ikke erstatte authorized_keys sikkert',
    next: 'authorized_keys blev ikke ændret. Tilføj nøglen selv, eller brug en server med udvidelsen posix-rename@openssh.com.',
  },
  AUTHORIZED_KEYS_UNSAFE: {
    title: 'Tarvolin kan ikke ændre authorized_keys sikkert på denne server',
    next: 'Serverens ~/.ssh eller ~/.ssh/authorized_keys er ikke en almindelig mappe og fil, eller filen er for stor. Tilføj nøglen selv.',
  },
  BACKUP_EXPORT_TOO_LARGE: {
    title: 'De gemte servere kan ikke være i én sikkerhedskopi',
    next: 'En sikkerhedskopi fylder højst 3 MB. Fjern servere eller bogmærker, du ikke længere har brug for, og eksportér så igen.',
  },
  BACKUP_INVALID: {
    title: 'Denne sikkerhedskopi kunne ikke læses',
    next: 'Vælg en fil, der er lavet med Eksportér servere… i Tarvolin.',
  },
  BACKUP_SYNC_PROFILES_MISSING: {
    title: 'Sikkerhedskopien indeholder ikke synkroniseringsprofilerne',
    next: 'Tarvolin kunne ikke læse sine synkroniseringsprofiler. Serverne blev eksporteret; eksportér igen, når profilerne kan læses.',
  },
  BACKUP_TOO_LARGE: {
    title: 'Denne sikkerhedskopi er for stor til at blive importeret',
    next: 'Vælg en sikkerhedskopi af Tarvolin-servere på højst 3 MB.',
  },
  BACKUP_VERSION: {
    title: 'Denne sikkerhedskopi er lavet af en nyere version af Tarvolin',
    next: 'Opdatér Tarvolin, og importér så sikkerhedskopien igen.',
  },
  BANDWIDTH_INVALID: {
    title: 'Angiv en hastighed fra 8 KB/s til 1.000.000 KB/s',
    next: 'Brug 0, eller slå grænsen fra for fuld hastighed.',
  },
  BANDWIDTH_SCHEDULE_INVALID: {
    title: 'Angiv et start- og et sluttidspunkt',
    next: 'Brug to forskellige tidspunkter som TT:MM, f.eks. 08:00 til 18:00, eller lad begge være tomme for at begrænse hele dagen.',
  },
  BOOKMARK_LIMIT: {
    title: 'Du har allerede 100 bogmærker her',
    next: 'Fjern et bogmærke, før du tilføjer et nyt.',
  },
  BOOKMARK_NAME: {
    title: 'Vælg et kortere navn til bogmærket',
    next: 'Brug et navn på højst 120 byte uden kontroltegn.',
  },
  BOOKMARK_PATH: {
    title: 'Der kan ikke oprettes et bogmærke til mappen',
    next: 'Åbn mappen i panelet, og opret bogmærket der. Bogmærker kræver en fuld sti uden kontroltegn.',
  },
  BOOKMARK_SIDE: {
    title: 'Vælg denne computer eller en gemt server',
    next: 'Opret et bogmærke til en mappe fra et af de to paneler.',
  },
  BUSY: {
    cases: {
      request: {
        title: 'Tarvolin er i gang med en anden handling',
        next: 'Vent, til den er færdig, og prøv så igen.',
      },
      reads: {
        title: 'Tarvolin læser allerede flere mapper på denne server',
        next: 'Vent et øjeblik, og prøv så igen.',
      },
      operation: {
        title: 'Handlingen kører allerede',
        next: 'Vent, til den er færdig, og prøv så igen.',
      },
      transferRunning: {
        title: 'Overførslen kører allerede',
        next: 'Vent, til den er færdig, og se så dens status under Overførsler.',
      },
      transfers: {
        title: 'Tarvolin kører allerede {count} overførsler',
        next: 'Overførslen venter i køen og starter, når en igangværende overførsel er færdig.',
      },
      serverTransfers: {
        title: 'Tarvolin kører allerede {count} overførsler på denne server',
        next: 'Overførslen venter i køen og starter, når en igangværende overførsel er færdig.',
      },
      ftpConnection: {
        title: 'En anden overførsel bruger denne FTP-forbindelse',
        next: 'Overførslen venter i køen og starter, når en igangværende overførsel er færdig.',
      },
      destination: {
        title: 'En anden overførsel skriver til denne destination',
        next: 'Overførslen venter i køen og starter, når en igangværende overførsel er færdig.',
      },
    },
  },
  COMPARISON_CANCELLED: {
    title: 'Mappescanningen blev stoppet',
    next: 'Ingen filer blev ændret. Start en ny scanning, når du er klar.',
  },
  COMPARISON_TIMEOUT: {
    title: 'Mappescanningen tog for lang tid',
    next: 'Der blev ikke offentliggjort nogen resultater. Vælg mindre mapper, og scan igen.',
  },
  CONNECTION_CLOSED: {
    title: 'Forbindelsen blev afbrudt',
    cases: {
      reconnect: {
        next: 'Opret forbindelse igen, og tjek destinationen, før du prøver igen.',
      },
      transfer: {
        next: 'Tjek netværket, og opret forbindelse igen. En ufærdig overførsel kan efterlade en midlertidig fil.',
      },
    },
  },
  CONNECTION_LIMIT: {
    title: 'For mange åbne forbindelser',
    next: 'Afbryd en serverfane, før du åbner en ny forbindelse.',
  },
  CONTENT_CHANGED: {
    title: 'En fil blev ændret under kontrollen',
    next: 'Der blev ikke offentliggjort nogen sammenligning. Opdater begge mapper, og kontrollér igen. Metadata kan ikke opdage alle samtidige ændringer.',
  },
  COPY_CANCELLED: {
    title: 'Kopieringen blev stoppet',
    next: 'Elementer, der blev færdige før stoppet, bevares. Den ufærdige kopi blev fjernet.',
  },
  COPY_INTO_ITSELF: {
    cases: {
      copy: {
        title: 'En mappe kan ikke kopieres ind i sig selv',
        next: 'Vælg en destinationsmappe uden for den mappe, du kopierer.',
      },
      move: {
        title: 'En mappe kan ikke flyttes ind i sig selv',
        next: 'Vælg en destinationsmappe uden for den mappe, du flytter.',
      },
    },
  },
  COPY_INVALID: {
    title: 'Vælg elementer, der skal kopieres',
    next: 'Opdater mappen, og vælg elementerne igen.',
  },
  COPY_NAME_UNAVAILABLE: {
    title: 'Der blev ikke fundet et ledigt navn til kopien',
    next: 'Omdøb eller fjern tidligere kopier, og prøv så igen.',
  },
  COPY_NOTHING: {
    title: 'Der er intet at kopiere',
    next: 'Markeringen indeholder kun link eller specielle filer, som Tarvolin ikke kopierer.',
  },
  COPY_STALLED: {
    title: 'Kopieringen gik i stå',
    next: 'Elementer, der blev færdige, før den gik i stå, bevares. Tjek drevet og forbindelsen, og prøv så igen.',
  },
  COPY_TIME_LIMIT: {
    title: 'Kopieringen nåede grænsen på {limit:duration}',
    next: 'Elementer, der blev færdige, før den stoppede, bevares. Vælg færre elementer, og prøv igen.',
  },
  COPY_TOO_LARGE: {
    title: 'Det er for meget at kopiere på én gang',
    next: 'Tarvolin kopierer op til {items} elementer og {size} ad gangen. Intet blev kopieret. Vælg færre elementer.',
  },
  CREDENTIAL_CLEANUP: {
    title: 'Den tidligere gemte adgangskode kunne ikke fjernes',
    next: 'Brug systemets indstillinger for loginoplysninger til at fjerne den gamle Tarvolin-post, hvis det er nødvendigt.',
  },
  CREDENTIAL_STORE: {
    title: 'Den gemte adgangskode er ikke tilgængelig',
    next: 'Skriv adgangskoden igen. Tjek, at systemets lager for loginoplysninger er låst op.',
  },
  DEFAULT_FOLDER_INVALID: {
    title: 'Angiv den fulde sti til en mappe',
    next: 'Brug en fuld sti som /Users/me/Sites, eller lad feltet være tomt for at starte i din hjemmemappe.',
  },
  DEFAULT_FOLDER_MISSING: {
    title: 'Mappen findes ikke på denne computer',
    next: 'Vælg en mappe, der findes, eller lad feltet være tomt for at starte i din hjemmemappe.',
  },
  DEMO_FTP_ONLY: {
    title: 'Demoserveren bruger FTPS eller FTP',
    next: 'Vælg FTPS (eller FTP) som protokol med brugernavnet demo og adgangskoden vexu.',
  },
  DESTINATION_EXISTS: {
    cases: {
      file: {
        title: 'Der findes allerede en fil med dette navn',
        next: 'Den oprindelige fil blev bevaret. Vælg en anden destinationsmappe, eller omdøb kildefilen.',
      },
      newFolder: {
        title: 'Navnet er allerede i brug',
        next: 'Vælg et andet navn til den nye mappe.',
      },
      rename: {
        title: 'Navnet er allerede i brug',
        next: 'Vælg et andet navn. Det eksisterende element blev bevaret.',
      },
      anotherFolder: {
        title: 'Navnet er allerede i brug',
        next: 'Vælg en anden mappe. Det eksisterende element blev bevaret.',
      },
      notReplaced: {
        title: 'Navnet er allerede i brug',
        next: 'Opdater begge mapper. Destinationen blev ikke erstattet.',
      },
      treeFile: {
        title: 'Der findes allerede en anden fil i destinationsmappen',
        next: 'Den eksisterende fil {file} har en anden størrelse eller dato end kilden, så den blev bevaret. Vælg Flet mapper for at erstatte filer, der er forskellige.',
      },
    },
  },
  DUPLICATE_FILES_ONLY: {
    title: 'Kun filer kan dubleres på serveren',
    next: 'Vælg en fil. Mapper på serveren dubleres ikke.',
  },
  ENTRY_CHANGED: {
    title: 'Elementet er ændret',
    next: 'Opdater mappen, og tjek elementet, før du prøver igen.',
  },
  FILE_REQUIRED: {
    cases: {
      replace: {
        title: 'Kun almindelige filer kan erstattes',
        next: 'Vælg en destination, der ikke er en mappe eller et link.',
      },
      upload: {
        title: 'Vælg en fil, der skal uploades',
        next: 'Åbn en mappe, og vælg en enkelt fil.',
      },
      regularUpload: {
        title: 'Vælg en almindelig fil, der skal uploades',
        next: 'Link og specielle filer overføres ikke.',
      },
      download: {
        title: 'Vælg en fil, der skal downloades',
        next: 'Åbn en mappe, og vælg en enkelt fil.',
      },
      preview: {
        title: 'Vælg en almindelig fil',
        next: 'Link, mapper og specielle filer kan ikke forhåndsvises.',
      },
    },
  },
  FOLDER_NOT_EMPTY: {
    title: 'Mappen indeholder elementer',
    cases: {
      listed: {
        next: 'Åbn mappen, og gennemgå indholdet. Tarvolin sletter kun tomme mapper på serveren.',
      },
      hidden: {
        next: 'Serveren nægtede at fjerne den. Den indeholder sandsynligvis elementer, som oversigten ikke viser, f.eks. navne, der begynder med et punktum. Intet blev slettet. Tarvolin sletter kun tomme mapper på serveren.',
      },
      unnamed: {
        next: 'Den indeholder elementer, som Tarvolin ikke kan vise, f.eks. navne, der ikke er gyldig UTF-8-tekst. Intet blev slettet. Tarvolin sletter kun tomme mapper på serveren.',
      },
    },
  },
  FOLDER_REQUIRED: {
    title: 'Vælg en eksisterende mappe',
    next: 'Angiv den fulde sti til en mappe på denne server.',
  },
  FTPS_CERT_CHANGED: {
    title: 'Servercertifikatet er ændret',
    next: 'Serveren viser et andet certifikat end det, du har godkendt. Fortsæt kun, hvis din hostingudbyder har bekræftet det nye fingeraftryk.',
  },
  FTPS_CERT_UNTRUSTED: {
    title: 'Bekræft servercertifikatet',
    next: 'Certifikatet er selvsigneret, udløbet eller udstedt til et andet navn. Sammenlign fingeraftrykket med det, din hostingudbyder har oplyst, før du godkender det.',
  },
  FTPS_DATA_PROTECTION: {
    title: 'Serveren kunne ikke beskytte filkanalen',
    next: 'Tjek, at serveren understøtter private FTPS-dataforbindelser.',
  },
  FTPS_DATA_TLS: {
    title: 'Den sikre filkanal kunne ikke startes',
    next: 'Tjek, at FTPS-serveren understøtter krypterede passive overførsler.',
  },
  FTPS_TLS: {
    cases: {
      verify: {
        title: 'Den krypterede forbindelse kunne ikke bekræftes',
        next: 'Tjek servernavnet og certifikatet med din hostingudbyder.',
      },
      demo: {
        title: 'Demoserveren kunne ikke starte krypteringen',
        next: 'Vælg FTP for at bruge demoserveren uden kryptering.',
      },
    },
  },
  FTPS_UNAVAILABLE: {
    title: 'Serveren startede ikke krypteret FTP',
    next: 'Tjek vært, port og understøttelse af eksplicit FTPS med din udbyder.',
  },
  FTP_CONNECTION: {
    title: 'Filserveren holdt op med at svare',
    next: 'Tjek vært, port og netværk. Opret forbindelse igen, før du prøver handlingen igen.',
  },
  FTP_MERGE_UNAVAILABLE: {
    title: 'Brug SFTP til at opdatere en eksisterende servermappe',
    next: 'Mappeupload med FTP opretter en ny kopi. Forbind med SFTP for at flette mapper, genoptage en mappe eller erstatte filer, der passer.',
  },
  FTP_RENAMED_FILE: {
    title: 'Serveren ændrede et filnavn',
    next: 'Forventede {expected}, men modtog {stored}. Brug SFTP for at bevare mappens filnavne.',
  },
  FTP_REPLACE_UNAVAILABLE: {
    title: 'Brug SFTP til at erstatte filer på serveren',
    next: 'Upload via FTP opretter en separat kopi. Brug SFTP, når en fil skal erstattes.',
  },
  FTP_REPLY_TOO_LARGE: {
    title: 'Serveren sendte et for stort svar',
    next: 'Bed din hostingudbyder om at forkorte FTP-velkomst- eller statusbeskeden, eller forbind med SFTP.',
  },
  FTP_SIZE_MISMATCH: {
    title: 'Størrelsen på det downloadede passede ikke',
    next: 'Opdater mappen, og prøv igen. Sker det igen, så bed hostingudbyderen om at tjekke filen.',
  },
  FTP_STOU_UNAVAILABLE: {
    title: 'Denne server accepterer ikke uploads under unikke navne',
    next: 'Forbind med SFTP, eller bed din udbyder om at slå FTP-kommandoen STOU til.',
  },
  FTP_UPLOAD_NAME_UNKNOWN: {
    title: 'Serveren bekræftede ikke et filnavn',
    next: 'Se efter en tom fil i servermappen, før du uploader igen.',
  },
  FTP_n: {
    cases: {
      channel: {
        title: 'Filkanalen kunne ikke gennemføres',
        next: 'Tjek serverens indstillinger for passiv FTP, og prøv igen.',
      },
      refused: {
        title: 'Serveren nægtede adgang til stien',
        next: 'Tjek, at filen eller mappen findes, og at din konto har adgang til den.',
      },
      other: {
        title: 'Serveren afviste dette trin',
        next: 'Tjek serverens indstillinger, og prøv igen. De tekniske detaljer viser FTP-svarkoden.',
      },
      mkdir: {
        title: 'Serveren afviste at oprette mappen',
        next: 'Opdater mappen for at se, om navnet er optaget, og tjek, at du har skriveadgang.',
      },
    },
  },
  GROUP_NOT_FOUND: {
    title: 'Gruppen findes ikke længere under Gemte servere',
    next: 'Opdater serverlisten, og vælg gruppen igen.',
  },
  HISTORY_FILTER: {
    title: 'Dette resultatfilter er ukendt',
    next: 'Vælg Alle, Fuldført, Mislykket eller Annulleret.',
  },
  HISTORY_STORE: {
    title: 'Overførselshistorikken kunne ikke læses eller ændres',
    next: 'Tjek adgangen til Tarvolins indstillingsmappe, og prøv igen.',
  },
  HOST_KEY_REJECTED: {
    title: 'Serverens identitet kunne ikke bekræftes',
    next: 'Tjek fingeraftrykket med din udbyder, før du opdaterer den betroede nøgle.',
  },
  IMPORT_FORMAT: {
    title: 'Tarvolin genkender ikke denne fil',
    next: 'Vælg FileZillas sitemanager.xml, WinSCP.ini eller et Cyberduck .duck-bogmærke.',
  },
  IMPORT_INVALID: {
    title: 'Denne fil kunne ikke læses',
    next: 'Eksportér serverne igen fra det andet program, og vælg den nye fil.',
  },
  IMPORT_LIMIT: {
    title: 'Vælg højst 500 servere',
    next: 'Importér serverne i mindre grupper.',
  },
  IMPORT_TOO_LARGE: {
    title: 'Denne fil er for stor til at blive importeret',
    next: 'Vælg en FileZilla-, WinSCP- eller Cyberduck-fil på højst 2 MB.',
  },
  INVALID_CONNECTION: {
    cases: {
      details: {
        title: 'Tjek serveroplysningerne',
        next: 'Angiv en serveradresse som sftp.example.com, dit brugernavn og en gyldig port.',
      },
      unavailable: {
        title: 'Forbindelsen er ikke tilgængelig',
        next: 'Luk fanen, og opret forbindelse igen.',
      },
    },
  },
  INVALID_DESTINATION: {
    cases: {
      unavailable: {
        title: 'Destinationen er ikke tilgængelig',
        next: 'Opdater begge mapper, og prøv igen.',
      },
      localFolder: {
        title: 'Vælg en eksisterende lokal mappe',
        next: 'Angiv den fulde sti til en mappe på denne computer.',
      },
      folder: {
        title: 'Vælg en destinationsmappe',
        next: 'Angiv den fulde sti til en eksisterende mappe på samme computer eller server.',
      },
    },
  },
  INVALID_ENTRY: {
    title: 'Vælg en fil eller mappe',
    next: 'Opdater mappen, og vælg et understøttet element.',
  },
  INVALID_FOLDER_NAME: {
    title: 'Vælg et gyldigt mappenavn',
    next: 'Angiv et synligt mappenavn uden skråstreger, kontroltegn eller mellemrum i begyndelsen eller slutningen.',
  },
  INVALID_HOST_KEY: {
    title: 'Vælg en gemt servernøgle',
    next: 'Åbn Gemte servere igen, og vælg nøglen igen.',
  },
  INVALID_NAME: {
    cases: {
      download: {
        title: 'Filnavnet kan ikke bruges',
        next: 'Vælg en fil med et navn, som denne computer understøtter.',
      },
      upload: {
        title: 'Filnavnet kan ikke bruges',
        next: 'Omdøb den lokale fil, før du uploader den.',
      },
      remote: {
        title: 'Filnavnet kan ikke bruges',
        next: 'Omdøb filen på serveren til et navn, som denne computer understøtter.',
      },
      rename: {
        title: 'Vælg et gyldigt navn',
        next: 'Angiv et synligt navn uden skråstreger, tegn, der ikke understøttes, eller mellemrum i begyndelsen eller slutningen.',
      },
    },
  },
  INVALID_PATH: {
    cases: {
      nul: {
        title: 'Stien eller navnet kan ikke bruges',
        next: 'Den indeholder et NUL-tegn, som intet fil- eller mappenavn må indeholde. Åbn mappen igen, og vælg elementet på listen.',
      },
      localParent: {
        title: 'Åbn den overordnede mappe først',
        next: 'Åbn den lokale mappe, hvor den nye mappe skal oprettes.',
      },
      serverParent: {
        title: 'Åbn den overordnede mappe først',
        next: 'Åbn den servermappe, hvor den nye mappe skal oprettes.',
      },
      localFolder: {
        title: 'Åbn den lokale mappe først',
        next: 'Opdater den lokale mappe, og prøv igen.',
      },
      folderCopy: {
        title: 'Vælg en almindelig kildemappe og en destination',
        next: 'Åbn begge overordnede mapper, og vælg den mappe, der skal kopieres.',
      },
    },
  },
  INVALID_PROTOCOL: {
    cases: {
      protocol: {
        title: 'Vælg en forbindelsesprotokol',
        next: 'Vælg SFTP, FTP eller FTPS.',
      },
      tls: {
        title: 'Vælg, hvordan FTPS starter krypteringen',
        next: 'Vælg Automatisk, Eksplicit (AUTH TLS) eller Implicit TLS.',
      },
      savedKeys: {
        title: 'Kun SFTP- og FTPS-servere har gemte nøgler',
        next: 'Vælg en SFTP- eller FTPS-server.',
      },
    },
  },
  INVALID_TRANSFER: {
    cases: {
      file: {
        title: 'Vælg en fil og en destination',
        next: 'Åbn begge mapper, og vælg en fil, der skal overføres.',
      },
      item: {
        title: 'Vælg en fil eller mappe',
        next: 'Opdater kildemappen, og vælg et element igen.',
      },
    },
  },
  KEY_PATH: {
    cases: {
      absolute: {
        title: 'Angiv den fulde sti til din SSH-nøgle',
        next: 'Brug en absolut sti til den private nøgle på denne computer.',
      },
      unusable: {
        title: 'Stien til SSH-nøglen kan ikke bruges',
        next: 'Vælg en nøglefil, hvis sti ikke indeholder kontroltegn eller sekvensen ${.',
      },
      notFound: {
        title: 'SSH-nøglen blev ikke fundet',
        next: 'Tjek, at filen med den private nøgle findes, og at du har adgang til den.',
      },
    },
  },
  LOCAL_NAMES_SKIPPED: {
    title: 'Nogle elementer i mappen kan ikke vises',
    next: { one: '{count} element blev udeladt, fordi navnet ikke er gyldig UTF-8-tekst. Omdøb det med et andet program for at se det her.', other: '{count} elementer blev udeladt, fordi deres navne ikke er gyldig UTF-8-tekst. Omdøb dem med et andet program for at se dem her.' },
  },
  LOCAL_PATH_NOT_FOUND: {
    title: 'Den lokale sti blev ikke fundet',
    next: 'Opdater den lokale mappe, og vælg den aktuelle fil eller mappe.',
  },
  LOCAL_PERMISSION_DENIED: {
    title: 'Din computer nægtede adgang',
    next: 'Vælg en lokal sti, du har adgang til, og prøv så igen.',
  },
  LOGIN_REJECTED: {
    cases: {
      password: {
        title: 'Serveren afviste dit login',
        next: 'Tjek dit brugernavn og din adgangskode, og prøv så igen.',
      },
      key: {
        title: 'Serveren afviste dit login',
        next: 'Tjek dit brugernavn og din SSH-nøgle. Hvis nøglen har en adgangssætning, skal du først låse den op i din SSH-agent.',
      },
      ftp: {
        title: 'Serveren afviste login',
        next: 'Tjek brugernavn, adgangskode og protokol under Gemte servere.',
      },
      passwordUnusable: {
        title: 'Adgangskoden kan ikke bruges',
        next: 'Adgangskoder med linjeskift understøttes ikke. Tjek adgangskoden, og prøv igen.',
      },
    },
  },
  MOVE_UNAVAILABLE: {
    cases: {
      local: {
        title: 'Dette sted understøtter ikke en sikker flytning',
        next: 'Flyt inden for samme filsystem, eller brug systemets filhåndtering til først at kopiere og kontrollere elementet.',
      },
      server: {
        title: 'Brug SFTP til at flytte elementer på serveren',
        next: 'Forbind med SFTP for at flytte et element uden at erstatte en eksisterende destination.',
      },
    },
  },
  NOT_TRUSTED: {
    title: 'Opret forbindelse til din server først',
    next: 'Åbn forbindelsen, og bekræft dens fingeraftryk.',
  },
  NO_HOST_KEY: {
    title: 'Serverens fingeraftryk kunne ikke læses',
    next: 'Tjek adressen, og spørg din udbyder, hvilke typer servernøgler der understøttes.',
  },
  OPERATION_FAILED: {
    title: 'Tarvolin kunne ikke gennemføre dette trin',
    next: 'Tjek den valgte sti og forbindelsen. Den præcise årsag kunne ikke fastslås.',
  },
  PASSWORD_REQUIRED: {
    cases: {
      sftp: {
        title: 'Serveren beder om en adgangskode',
        next: 'Skriv adgangskoden til kontoen, eller tjek, at serveren accepterer din SSH-nøgle.',
      },
      ftp: {
        title: 'Skriv adgangskoden til din FTP-server',
        next: 'Redigér den gemte server, og skriv dens adgangskode for at oprette forbindelse.',
      },
      reconnect: {
        title: 'Opret forbindelse til serveren igen',
        next: 'Åbn Gemte servere, og opret forbindelse igen.',
      },
      remember: {
        title: 'Skriv serverens adgangskode',
        next: 'Skriv en adgangskode for at slå husket login til.',
      },
    },
  },
  PERMISSIONS_NOT_SET: {
    title: 'Filen blev uploadet med private rettigheder',
    next: 'Serveren accepterede ikke tilstanden {mode}. Hvis et websted ikke kan læse filen, skal du ændre dens rettigheder i kontrolpanelet hos din hostingudbyder.',
  },
  PREVIEW_BINARY: {
    cases: {
      image: {
        title: 'Billedet kunne ikke læses',
        next: 'Billedets header er beskadiget eller understøttes ikke. Brug dit foretrukne program.',
      },
      unsupported: {
        title: 'Filtypen understøttes ikke',
        next: 'Forhåndsvisning understøtter UTF-8-tekst og PNG-, JPEG-, GIF- og WebP-billeder. Brug dit foretrukne program til andre formater.',
      },
    },
  },
  PREVIEW_TOO_LARGE: {
    cases: {
      file: {
        title: 'Filen er for stor til at blive forhåndsvist',
        next: 'Forhåndsvisning understøtter tekstfiler op til 256 KiB og PNG-, JPEG-, GIF- og WebP-billeder op til 10 MiB.',
      },
      server: {
        title: 'Filen kan ikke forhåndsvises',
        next: 'Forhåndsvisning kræver en kendt størrelse på højst 256 KiB for tekst eller 10 MiB for billeder.',
      },
      image: {
        title: 'Billedet er for stort til at blive forhåndsvist',
        next: 'Forhåndsvisning understøtter billeder op til 40 megapixel og 10 MiB. Åbn større billeder i dit foretrukne program.',
      },
    },
  },
  PREVIEW_UNAVAILABLE: {
    title: 'Brug SFTP til at forhåndsvise filer på serveren',
    next: 'Forbind med SFTP, eller download en kopi, og forhåndsvis den lokalt.',
  },
  PROXY_PASSWORD: {
    title: 'Adgangskoder kan ikke bruges gennem ProxyJump',
    next: 'Din adgangskode kunne i stedet blive givet til mellemserveren. Log ind med en SSH-nøgle eller agent for dette alias, eller slå “Brug min ~/.ssh/config” fra.',
  },
  PROXY_UNSUPPORTED: {
    title: 'Tarvolin kan endnu ikke bekræfte en server bag ProxyJump',
    next: 'Dette alias når sin server gennem ProxyJump eller ProxyCommand, så Tarvolin kan ikke læse serverens fingeraftryk, som du skal sammenligne. Kombinationen understøttes endnu ikke: forbind til en server, Tarvolin kan nå direkte, eller slå “Brug min ~/.ssh/config” fra.',
  },
  QUEUE_SET_ASIDE: {
    title: 'Den gemte overførselskø kunne ikke læses',
    next: 'Tarvolin startede med en tom kø og gemte den gamle fil som {file} i sin indstillingsmappe. Tilføj overførslerne igen, hvis du stadig har brug for dem.',
  },
  QUEUE_STORE: {
    title: 'Overførselskøen kunne ikke gemmes eller gendannes',
    next: 'Tjek adgangen til Tarvolins indstillingsmappe. Hold Tarvolin åben, indtil dine overførsler er færdige.',
  },
  RECONNECT_PAUSED: {
    title: 'Venter, før der oprettes forbindelse igen',
    next: 'Sidste forsøg på at oprette forbindelse eller logge ind mislykkedes. Tarvolin venter {seconds} s før næste forsøg, så din udbyder ikke blokerer din adresse på grund af gentagne forsøg.',
  },
  RELAY_FOLDER_FTP: {
    title: 'Mapper kopieres kun mellem servere, når en af dem bruger SFTP',
    next: 'Kopiér filerne én ad gangen, eller forbind en af serverne med SFTP.',
  },
  RELAY_INVALID: {
    title: 'Vælg et element på serveren og en destination på en anden forbindelse',
    next: 'Åbn elementet i én forbindelsesfane og destinationsmappen i en anden, og prøv så igen.',
  },
  RELAY_NO_SPACE: {
    title: 'Der er ikke nok ledig plads på denne computer',
    next: 'En kopi mellem servere går gennem en midlertidig mappe her. Frigør plads på systemdisken, og prøv så igen.',
  },
  RELAY_SIZE_UNKNOWN: {
    title: 'Kildeserveren oplyste ikke størrelsen',
    next: 'Tarvolin tjekker størrelsen, før der kopieres mellem servere. Download elementet, og upload det selv i stedet.',
  },
  RELAY_TOO_LARGE: {
    title: 'Dette er større end {largest}, som er det meste, Tarvolin kopierer mellem servere ad gangen',
    next: 'Intet blev kopieret. Kopiér en mindre mappe eller færre filer, eller download elementet og upload det selv.',
  },
  RENAME_UNAVAILABLE: {
    cases: {
      local: {
        title: 'Sikker omdøbning er ikke tilgængelig her',
        next: 'Brug systemets filhåndtering til at omdøbe elementet.',
      },
      server: {
        title: 'Brug SFTP til at omdøbe elementer på serveren',
        next: 'Med FTP eller FTPS kan serveren erstatte en fil med samme navn. Forbind med SFTP, hvis din server understøtter det.',
      },
    },
  },
  SAFE_REPLACE_UNAVAILABLE: {
    title: 'Serveren kan ikke erstatte filer atomart',
    next: 'Originalen blev bevaret. Brug en server med udvidelsen posix-rename@openssh.com.',
  },
  SAFE_UPLOAD_UNAVAILABLE: {
    title: 'Serveren kan ikke gennemføre en beskyttet upload',
    next: 'Brug en OpenSSH-kompatibel SFTP-server med hårde link slået til. Tarvolin bevarer en eventuel eksisterende fil.',
  },
  SESSION_FAILED: {
    title: 'Tarvolin kunne ikke åbne SFTP',
    next: 'Tjek adressen og login, og om din udbyder tilbyder SFTP.',
  },
  SERVER_NAMES_SKIPPED: {
    title: 'Nogle elementer i mappen kan ikke vises',
    next: { one: '{count} element blev udeladt, fordi navnet ikke er gyldig UTF-8-tekst, eller fordi serveren beskrev det i en form, Tarvolin ikke kan læse. Omdøb det på serveren med et andet program for at se det her.', other: '{count} elementer blev udeladt, fordi deres navne ikke er gyldig UTF-8-tekst, eller fordi serveren beskrev dem i en form, Tarvolin ikke kan læse. Omdøb dem på serveren med et andet program for at se dem her.' },
  },
  SETTINGS_RESET: {
    title: 'Tarvolin kunne ikke læse sine gemte indstillinger',
    next: 'Den ulæselige indstillingsfil blev gemt som {file} i indstillingsmappen. Tjek dine indstillinger, og gem dem igen.',
  },
  SETTINGS_STORE: {
    next: 'Tjek adgangen til Tarvolins indstillingsmappe, og prøv så igen.',
    cases: {
      settings: {
        title: 'Indstillingerne kunne ikke gemmes',
      },
      speedLimit: {
        title: 'Hastighedsgrænsen kunne ikke gemmes',
      },
    },
  },
  SFTP_PATH_NOT_FOUND: {
    title: 'Serveren kunne ikke finde stien',
    next: 'Opdater servermappen, og vælg filen eller mappen igen.',
  },
  SFTP_PERMISSION_DENIED: {
    title: 'Serveren nægtede adgang',
    next: 'Vælg en servermappe, du har adgang til, eller bed din hostingudbyder om at tjekke dine rettigheder.',
  },
  SFTP_STATUS_n: {
    title: 'Serveren kunne ikke gennemføre dette trin',
    next: 'Tjek serverstien og rettighederne. Serveren oplyste ikke en præcis årsag.',
  },
  SITES_TOO_LARGE: {
    title: 'De gemte servere kan ikke være i deres fil',
    next: 'Fjern bogmærker eller gemte servere, du ikke længere har brug for, og prøv så igen.',
  },
  SITE_GROUP: {
    title: 'Tjek gruppenavnet',
    next: 'Brug højst 3 niveauer adskilt af /, f.eks. Kunder/Firma A, og højst 100 tegn.',
  },
  SITE_LIMIT: {
    title: 'Serverlisten er fuld',
    next: 'Fjern en gemt server, før du tilføjer en ny.',
  },
  SITE_NAME: {
    title: 'Vælg et kortere servernavn',
    next: 'Brug et navn på højst 120 byte.',
  },
  SITE_NOT_FOUND: {
    title: 'Den gemte server er fjernet',
    next: 'Opdater serverlisten, og vælg en gemt server.',
  },
  SITE_START_PATH: {
    title: 'Tjek startmappen',
    next: 'Angiv en fuld sti på serveren som /var/www, eller lad startmappen være tom for at åbne hjemmemappen.',
  },
  SITE_STORE: {
    cases: {
      store: {
        title: 'Gemte servere kunne ikke opdateres',
        next: 'Tjek, at Tarvolin har adgang til sin lokale indstillingsmappe.',
      },
      lastServer: {
        title: 'Forbundet, men Tarvolin kunne ikke gemme indstillingerne for opstart',
        next: 'Tjek den lokale indstillingsmappe, hvis Tarvolin skal huske denne forbindelse.',
      },
    },
  },
  SOURCE_CHANGED: {
    cases: {
      download: {
        title: 'Filen på serveren blev ændret under download',
        next: 'Det downloadede blev ikke gemt. Vent, til filen ikke længere opdateres, opdater servermappen, og prøv igen.',
      },
      upload: {
        title: 'Den lokale fil blev ændret under upload',
        next: 'Vent, til den er færdig med at gemme, og tjek så filen på serveren, før du uploader igen.',
      },
      reselect: {
        title: 'Den lokale fil er ændret',
        next: 'Vælg filen igen, før du uploader.',
      },
      copy: {
        title: 'Den lokale fil er ændret',
        next: 'Vent, til filen er færdig med at gemme, og prøv så igen.',
      },
      saving: {
        title: 'Den lokale fil er ændret',
        next: 'Vent, til den er færdig med at gemme, og prøv så igen.',
      },
      retryUpload: {
        title: 'Den lokale fil er ændret',
        next: 'Vent, til filen er færdig med at gemme, og prøv så at uploade igen.',
      },
    },
  },
  SSH_CONFIG: {
    cases: {
      sftpOnly: {
        title: 'Din SSH-konfiguration bruges kun til SFTP',
        next: 'Slå “Brug min ~/.ssh/config” fra, eller vælg SFTP.',
      },
      noHome: {
        title: 'Din hjemmemappe blev ikke fundet',
        next: 'Slå “Brug min ~/.ssh/config” fra for denne server, eller tjek din brugerkonto.',
      },
      missing: {
        title: 'Der blev ikke fundet nogen SSH-konfiguration',
        next: 'Opret ~/.ssh/config, eller slå “Brug min ~/.ssh/config” fra for denne server.',
      },
      notRegular: {
        title: 'Din SSH-konfiguration er ikke en almindelig fil',
        next: 'Tarvolin læser kun ~/.ssh/config, når den er en almindelig fil og ikke en symbolsk lænke. Erstat lænken med selve filen, eller slå “Brug min ~/.ssh/config” fra.',
      },
      unreadable: {
        title: 'Tarvolin kunne ikke læse din SSH-konfiguration',
        next: 'Kør “ssh -G {host}” i en terminal for at se fejlen, eller slå “Brug min ~/.ssh/config” fra.',
      },
      badAddress: {
        title: 'Din SSH-konfiguration angiver en adresse, Tarvolin ikke kan bruge',
        next: 'Tjek HostName og Port for {host} i ~/.ssh/config.',
      },
      unusable: {
        title: 'Din SSH-konfiguration kan ikke bruges her',
        next: 'Slå “Brug min ~/.ssh/config” fra, og angiv serveroplysningerne.',
      },
    },
  },
  SSH_KEYGEN_FAILED: {
    cases: {
      failed: {
        title: 'Nøgleparret kunne ikke oprettes',
        next: 'Tjek, at OpenSSH (ssh-keygen) er installeret, og at du kan skrive i din .ssh-mappe.',
      },
      missing: {
        title: 'OpenSSH ssh-keygen er påkrævet',
        next: 'Slå OpenSSH-klienten til på denne computer, og prøv igen.',
      },
    },
  },
  SSH_KEY_EXISTS: {
    title: 'Der findes allerede en nøgle med dette navn',
    next: 'Vælg et andet navn. Tarvolin erstatter aldrig en eksisterende nøglefil.',
  },
  SSH_KEY_NAME: {
    cases: {
      name: {
        title: 'Vælg et gyldigt nøglenavn',
        next: 'Brug bogstaver, cifre, punktummer, bindestreger eller understregninger, f.eks. id_ed25519_work.',
      },
      comment: {
        title: 'Vælg en kortere kommentar',
        next: 'Brug højst 200 tegn uden linjeskift, f.eks. dig@laptop.',
      },
      passphrase: {
        title: 'Denne adgangssætning kan ikke bruges',
        next: 'Brug højst 1.024 tegn uden linjeskift eller kontroltegn.',
      },
    },
  },
  SSH_KEY_NOT_FOUND: {
    cases: {
      missing: {
        title: 'SSH-nøglen blev ikke fundet',
        next: 'Opdatér nøglelisten, og vælg nøglen igen.',
      },
      changed: {
        title: 'SSH-nøglen blev ændret, efter du valgte den',
        next: 'Opdatér nøglelisten, tjek fingeraftrykket, og prøv igen.',
      },
    },
  },
  SSH_KEY_SFTP_ONLY: {
    title: 'SSH-nøgler kan kun tilføjes over SFTP',
    next: 'Forbind til serveren med SFTP, og tilføj så nøglen.',
  },
  SSH_KEY_STORE: {
    title: 'Din SSH-nøglemappe kunne ikke bruges',
    next: 'Tjek, at .ssh-mappen i din hjemmemappe findes, og at du har adgang til den.',
  },
  SSH_MISSING: {
    cases: {
      start: {
        title: 'OpenSSH kunne ikke startes',
        next: 'Slå OpenSSH til på denne computer, og prøv igen.',
      },
      required: {
        title: 'OpenSSH er påkrævet',
        next: 'Slå OpenSSH-klienten til på denne computer, og prøv igen.',
      },
    },
  },
  START_FOLDER_UNAVAILABLE: {
    title: 'Startmappen kunne ikke åbnes, så Tarvolin åbnede hjemmemappen',
    next: 'Tjek, at mappen stadig findes, eller skift startmappen under Avancerede indstillinger i Gemte servere.',
  },
  SUBSYSTEM: {
    title: 'Serveren har ikke slået SFTP til',
    next: 'Bed din hostingudbyder om at slå SFTP til for denne konto.',
  },
  SYNC_PROFILE_STORE: {
    title: 'Synkroniseringsprofilerne kunne ikke gemmes',
    next: 'Tjek adgangen til Tarvolins indstillingsmappe, og prøv så igen.',
  },
  TEMP_REMAINS: {
    title: 'Filen blev uploadet',
    next: 'Den midlertidige overførselsfil kunne ikke fjernes.',
  },
  TRANSFER_CANCELLED: {
    title: 'Overførslen blev stoppet',
    cases: {
      file: {
        next: 'Se efter en hel, delvis eller midlertidig fil i destinationen, før du sender den igen.',
      },
      folder: {
        next: 'Filer, der allerede er kopieret, bevares. Tjek destinationsmappen, før du sender den igen.',
      },
    },
  },
  TRANSFER_FILTER_INVALID: {
    title: 'Filtermønsteret kan ikke bruges: {pattern}',
    next: 'Brug ét navn pr. linje, f.eks. *.log eller build/ for kun mapper. Et mønster må ikke være tomt, være længere end 128 tegn eller indeholde / andre steder end til sidst.',
  },
  TRANSFER_FILTER_LIMIT: {
    title: 'For mange filtermønstre',
    cases: {
      stored: {
        next: 'Brug højst {count} mønstre, ét pr. linje.',
      },
      job: {
        next: 'Brug højst {count} mønstre til én overførsel.',
      },
    },
  },
  TRANSFER_INTERRUPTED: {
    title: 'Overførslen blev afbrudt',
    next: 'Se efter en hel eller delvis kopi i destinationen, før du sender den igen. Ventende overførsler kan genoptages, når forbindelsen er genoprettet.',
  },
  TRANSFER_NOT_ACTIVE: {
    title: 'Overførslen er ikke længere aktiv',
    next: 'Se dens endelige status under Overførsler.',
  },
  TRANSFER_STALLED: {
    title: 'Overførslen gik i stå',
    cases: {
      file: {
        next: 'Der blev ikke overført data i {stall:duration}. Tjek netværket og serveren, og prøv så igen. Destinationen kan indeholde en delvis eller midlertidig fil.',
      },
      folder: {
        next: 'Der blev ikke overført data i {stall:duration}. Filer, der allerede er kopieret, bevares. Tjek destinationsmappen, før du sender den igen.',
      },
    },
  },
  TRANSFER_TIME_LIMIT: {
    title: 'Overførslen nåede grænsen på {limit:duration}',
    next: 'Del overførslen op i mindre dele, og prøv igen. Destinationen kan indeholde en delvis eller midlertidig fil.',
  },
  TRASH_UNAVAILABLE: {
    title: 'Papirkurven er ikke tilgængelig her',
    next: 'Intet blev slettet. Tarvolin flytter kun lokale elementer til papirkurven, og denne computer eller dette drev har ikke en. Brug systemets filhåndtering, hvis du vil slette elementet.',
  },
  TREE_ENTRIES_SKIPPED: {
    title: { one: 'Mappen blev kopieret uden {count} element, der ikke kunne læses', other: 'Mappen blev kopieret uden {count} elementer, der ikke kunne læses' },
    next: 'Kildens oversigt udelod navne, der ikke er gyldig UTF-8, eller linjer, den ikke kunne læse, så de elementer blev ikke kopieret. Kopiér dem på en anden måde, eller omdøb dem.',
  },
  TREE_INVALID_NAME: {
    title: 'Et navn i kilden kan ikke kopieres',
    next: 'Tjek navnene i {folder}, før du overfører igen.',
  },
  TREE_LIMIT: {
    title: 'Mappen overskrider grænsen for overførsler',
    cases: {
      itemsAndLevels: {
        next: 'Vælg en mindre mappe (op til {items} elementer og {levels} niveauer af undermapper).',
      },
      items: {
        next: 'Vælg en mindre mappe med færre end {items} elementer.',
      },
      size: {
        title: 'Mappen er for stor',
        next: 'Vælg en mindre mappe.',
      },
    },
  },
  TREE_REDIRECT: {
    title: 'Kildemappen peger på et andet sted',
    next: 'Vælg en almindelig mappe i stedet for et link eller en omdirigeret sti.',
  },
  TREE_SPECIAL_FILE: {
    cases: {
      special: {
        title: 'Mappen indeholder et link eller en speciel fil',
        next: 'Kopiér kun almindelige filer og mapper. Se efter: {path}',
      },
      linkedFolder: {
        title: 'Vælg en almindelig mappe',
        next: 'Link til mapper følges ikke.',
      },
    },
  },
  TRUST_STORE: {
    cases: {
      read: {
        title: 'De gemte servernøgler kunne ikke læses',
        next: 'Tjek, at Tarvolin har adgang til sin indstillingsmappe.',
      },
      save: {
        title: 'Servernøglen kunne ikke gemmes som betroet',
        next: 'Tjek, at Tarvolin kan skrive i sin indstillingsmappe.',
      },
      saveCertificate: {
        title: 'Det betroede certifikat kunne ikke gemmes',
        next: 'Tjek, at Tarvolin kan skrive i sin indstillingsmappe.',
      },
      remove: {
        title: 'Den gemte servernøgle kunne ikke fjernes',
        next: 'Tjek, at Tarvolin kan skrive i sin indstillingsmappe.',
      },
      trustFile: {
        title: 'Tarvolin kan ikke give sin fil med betroede servere videre til OpenSSH',
        next: 'Vælg en indstillingsmappe, hvis sti ikke indeholder sekvensen ${.',
      },
    },
  },
  UNKNOWN_ACTION: {
    title: 'Handlingen er ikke tilgængelig',
    next: 'Gå tilbage til Filer, og prøv igen.',
  },
  UNREACHABLE: {
    title: 'Serveren kunne ikke nås',
    cases: {
      connect: {
        next: 'Tjek adresse, port og netværk, og prøv så igen.',
      },
      keyscan: {
        next: 'Tjek serverens adresse, port og din forbindelse, og prøv så igen.',
      },
    },
  },
  VERIFY_HOST: {
    title: 'Bekræft serveren',
    next: 'Sammenlign et fingeraftryk med det, din hostingudbyder har oplyst, før du godkender serveren.',
  },
  VERIFY_MISMATCH: {
    title: 'Kopien svarer ikke til kilden',
    cases: {
      kept: {
        next: 'SHA-256 er forskellig for: {files}. De overførte filer blev bevaret. Tjek dem, før du bruger dem, og overfør dem så igen.',
      },
      keptAt: {
        next: 'SHA-256 er forskellig for: {files}. De overførte filer blev bevaret i {destination}. Tjek dem, før du bruger dem, og overfør dem så igen.',
      },
      unsaved: {
        next: 'SHA-256 er forskellig for: {files}. Filen blev ikke gemt, så intet blev ændret i {destination}. Overfør den igen.',
      },
    },
  },
  VERIFY_SKIPPED: {
    cases: {
      some: {
        title: 'Nogle filer blev ikke kontrolleret',
      },
      none: {
        title: 'Overførslen blev ikke kontrolleret',
      },
    },
  },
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
// The shared option sets below are found by identity: a key spelled out for
// every row was a quarter of what a scrolled panel allocated.
const formatters = new Map();
const sharedFormatOptions = new Map();
function formatter(kind, options) {
  const language = locale();
  const shared = sharedFormatOptions.get(options);
  if (shared && shared.language === language) return shared.format;
  const cacheKey = `${kind}|${language}|${JSON.stringify(options)}`;
  let format = formatters.get(cacheKey);
  if (!format) {
    format = kind === 'number' ? new Intl.NumberFormat(language, options) : new Intl.DateTimeFormat(language, options);
    formatters.set(cacheKey, format);
  }
  if (shared) {
    shared.language = language;
    shared.format = format;
  }
  return format;
}

function sharedOptions(options) {
  sharedFormatOptions.set(options, { language: '', format: null });
  return options;
}

const plainNumber = sharedOptions({});

function formatNumber(value, options = plainNumber) {
  return formatter('number', options).format(value);
}

const dateOptions = sharedOptions({ year: 'numeric', month: 'numeric', day: 'numeric' });
const dateTimeOptions = sharedOptions({ year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
const timeOptions = sharedOptions({ hour: '2-digit', minute: '2-digit', second: '2-digit' });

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

// Each text is split at its placeholders once: a scrolled panel fills the same
// few texts for every row it draws, and a pattern replace for each cost more
// than the rest of the row's strings.
const textPieces = new Map();
function fillPlaceholders(text, params) {
  let pieces = textPieces.get(text);
  if (!pieces) {
    // Names sit at the odd places, the text between them at the even ones.
    pieces = text.split(/\{([A-Za-z0-9_]+)\}/);
    textPieces.set(text, pieces);
  }
  if (pieces.length === 1) return text;
  let out = pieces[0];
  for (let i = 1; i < pieces.length; i += 2) {
    const name = pieces[i];
    if (!params || !Object.prototype.hasOwnProperty.call(params, name)) out += `{${name}}`;
    else {
      const value = params[name];
      if (value !== null && value !== undefined) out += typeof value === 'number' ? formatNumber(value) : String(value);
    }
    out += pieces[i + 1];
  }
  return out;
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

// The whole units the engine itself writes a duration in; below a second it
// writes milliseconds.
const durationUnits = [
  [3600000, sharedOptions({ style: 'unit', unit: 'hour', unitDisplay: 'long' })],
  [60000, sharedOptions({ style: 'unit', unit: 'minute', unitDisplay: 'long' })],
];
const secondUnit = sharedOptions({ style: 'unit', unit: 'second', unitDisplay: 'long' });
const millisecondUnit = sharedOptions({ style: 'unit', unit: 'millisecond', unitDisplay: 'long' });

function formatDuration(ms) {
  for (const [size, options] of durationUnits) if (ms >= size && ms % size === 0) return formatNumber(ms / size, options);
  if (ms < 1000) return formatNumber(ms, millisecondUnit);
  return formatNumber(Math.round(ms / 1000), secondUnit);
}

// A problem text with its placeholders filled, or null when the problem lacks
// one of them: a half-filled sentence is never shown, the engine's English is.
function problemText(value, params) {
  const text = isPlural(value) ? value[pluralForm(Number(params.count))] || value.other : value;
  let missing = false;
  const filled = text.replace(/\{([A-Za-z0-9_]+)(?::(duration))?\}/g, (all, name, format) => {
    const given = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : null;
    if (format === 'duration') {
      if (typeof given === 'number' && Number.isFinite(given) && given >= 0) return formatDuration(given);
    } else if (typeof given === 'number') {
      return formatNumber(given);
    } else if (typeof given === 'string') {
      return given;
    }
    missing = true;
    return all;
  });
  return missing ? null : filled;
}

function problemWordingDa(code) {
  const own = (name) => (Object.prototype.hasOwnProperty.call(engineProblemsDa, name) ? engineProblemsDa[name] : null);
  return own(code) || (/_\d+$/.test(code) ? own(code.replace(/\d+$/, 'n')) : null);
}

function localizeIssue(problem) {
  if (!problem || currentLanguage !== 'da' || typeof problem.code !== 'string' || !problem.code) return problem;
  const wording = problemWordingDa(problem.code);
  if (!wording) return problem;
  const given = problem.parameters;
  const params = given !== null && typeof given === 'object' && !Array.isArray(given) ? given : {};
  const cases = wording.cases || {};
  const chosen = typeof params.case === 'string' && Object.prototype.hasOwnProperty.call(cases, params.case) ? cases[params.case] : {};
  const translate = (field) => {
    const english = problem[field];
    const danish = chosen[field] !== undefined ? chosen[field] : wording[field];
    if (typeof english !== 'string' || english === '' || danish === undefined) return english;
    if (field === 'next' && params.nextReworded === true) return english;
    const text = problemText(danish, params);
    return text === null ? english : text;
  };
  const title = translate('title');
  const next = translate('next');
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
  dictionaries, engineProblemsDa, languages, storageKey, detectLanguage, setLanguage, translateDocument,
  localizeReason, language, onChange,
};

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    ...TarvolinI18n, t, locale, sharedOptions, formatNumber, formatDate, formatDateTime, formatTime, localizeIssue,
  };
}
