// The grouped server list of Saved servers: servers arranged by the levels of
// their group into sections that fold, stay folded across reopening (in the
// browser's storage), open while a search runs, and rename with everything
// below them; and the server editor's group field, which offers the groups in
// use and a move into a group for a name that holds one. Group names go on
// the page as text only.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { fileNames } from '../core/names.js';
import { request } from '../core/request.js';
import { state, takeBook } from '../core/state.js';

// The saved-servers dialog, given when the page wires this area.
let editor = null;

// The folded groups, read from storage when the list is first drawn; the
// list count numbers the group lists of one drawing; the group whose name is
// being edited, or ''.
let collapsedGroups = null;
let groupListCount = 0;
let renamingGroup = '';

function foldedGroups() {
  if (!collapsedGroups) collapsedGroups = loadCollapsedGroups();
  return collapsedGroups;
}

function loadCollapsedGroups() {
  try {
    const stored = JSON.parse(localStorage.getItem('tarvolin-collapsed-groups') || '[]');
    return new Set(Array.isArray(stored) ? stored.filter((item) => typeof item === 'string') : []);
  } catch {
    return new Set();
  }
}

function saveCollapsedGroups() {
  try {
    localStorage.setItem('tarvolin-collapsed-groups', JSON.stringify([...foldedGroups()]));
  } catch {
    // Storage that cannot be used only forgets the folding.
  }
}

// The group as the engine stores it, or null when it is too deep or too long.
function groupPath(text) {
  const levels = String(text || '').split('/').map((level) => level.trim()).filter(Boolean);
  const joined = levels.join('/');
  if (levels.length > 3 || new TextEncoder().encode(joined).length > 100) return null;
  return joined;
}

function groupTree(sites) {
  const root = { name: '', path: '', sites: [], children: new Map(), count: 0 };
  for (const site of sites) {
    let node = root;
    node.count += 1;
    for (const level of (site.group || '').split('/').map((l) => l.trim()).filter(Boolean)) {
      const path = node.path ? `${node.path}/${level}` : level;
      if (!node.children.has(level)) node.children.set(level, { name: level, path, sites: [], children: new Map(), count: 0 });
      node = node.children.get(level);
      node.count += 1;
    }
    node.sites.push(site);
  }
  return root;
}

function appendGroupNode(list, node, searching, entry) {
  for (const site of node.sites) list.append(entry(site));
  const names = fileNames;
  for (const child of [...node.children.values()].sort((a, b) => names.compare(a.name, b.name))) {
    list.append(groupSection(child, searching, entry));
  }
}

export function appendGroupedSites(list, sites, searching, entry) {
  groupListCount = 0;
  appendGroupNode(list, groupTree(sites), searching, entry);
}

function groupSection(group, searching, entry) {
  const section = element('li', null, 'site-group');
  section.dataset.group = group.path;
  const open = searching || !foldedGroups().has(group.path);
  groupListCount += 1;
  const inner = element('ul', null, 'site-group-list');
  inner.id = `site-group-list-${groupListCount}`;
  inner.hidden = !open;
  if (renamingGroup === group.path) {
    section.append(groupRenameControls(group));
  } else {
    const head = element('div', null, 'site-group-head');
    const toggle = element('button', null, 'site-group-toggle');
    toggle.type = 'button';
    toggle.setAttribute('aria-expanded', String(open));
    toggle.setAttribute('aria-controls', inner.id);
    toggle.append(element('span', group.name, 'site-group-name'), element('span', t('groups.count', { count: group.count }), 'site-group-count'));
    toggle.addEventListener('click', () => {
      const opening = inner.hidden;
      inner.hidden = !opening;
      toggle.setAttribute('aria-expanded', String(opening));
      if (!$('site-search').value.trim()) {
        if (opening) foldedGroups().delete(group.path);
        else foldedGroups().add(group.path);
        saveCollapsedGroups();
      }
    });
    const rename = element('button', t('groups.rename'), 'site-group-rename');
    rename.type = 'button';
    rename.setAttribute('aria-label', t('groups.renameName', { name: group.path }));
    rename.addEventListener('click', () => {
      if (state.busy) return;
      renamingGroup = group.path;
      editor.renderSites();
      const field = $('site-list').querySelector('.group-rename-field');
      if (field) field.focus();
    });
    head.append(toggle, rename);
    section.append(head);
  }
  appendGroupNode(inner, group, searching, entry);
  section.append(inner);
  return section;
}

function focusGroup(path) {
  const section = [...$('site-list').querySelectorAll('.site-group')].find((s) => s.dataset.group === path);
  const toggle = section && section.querySelector('.site-group-toggle');
  if (toggle) toggle.focus();
  else $('site-search').focus();
}

function endGroupRename(path) {
  renamingGroup = '';
  editor.renderSites();
  focusGroup(path);
}

function groupRenameControls(group) {
  const box = element('div', null, 'group-rename');
  const field = document.createElement('input');
  field.className = 'group-rename-field';
  field.maxLength = 100;
  field.value = group.path;
  field.setAttribute('aria-label', t('groups.newName', { name: group.path }));
  const save = element('button', t('common.save'), 'group-rename-save');
  save.type = 'button';
  const cancel = element('button', t('common.cancel'), 'group-rename-cancel');
  cancel.type = 'button';
  const submit = async () => {
    if (state.busy) return;
    if (groupPath(field.value) === group.path) {
      endGroupRename(group.path);
      return;
    }
    editor.siteFeedback(null);
    save.disabled = true;
    const result = await request('rename-group', { path: group.path, newName: field.value });
    save.disabled = false;
    if (result.error) {
      editor.siteFeedback(result.error);
      field.focus();
      return;
    }
    const renamed = groupPath(field.value) || field.value;
    for (const folded of [...foldedGroups()]) {
      if (folded === group.path || folded.startsWith(`${group.path}/`)) {
        foldedGroups().delete(folded);
        foldedGroups().add(renamed + folded.slice(group.path.length));
      }
    }
    saveCollapsedGroups();
    takeBook(result.book);
    endGroupRename(renamed);
  };
  save.addEventListener('click', submit);
  cancel.addEventListener('click', () => endGroupRename(group.path));
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      submit();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      endGroupRename(group.path);
    }
  });
  box.append(field, save, cancel);
  return box;
}

// Every group in use and each group above one, so a sub-group can be placed
// under a parent that holds no server of its own yet.
function siteGroupNames(sites) {
  const names = new Set();
  for (const site of sites || []) {
    const levels = (groupPath(site.group) || '').split('/').filter(Boolean);
    for (let depth = 1; depth <= levels.length; depth += 1) names.add(levels.slice(0, depth).join('/'));
  }
  return [...names].sort((a, b) => fileNames.compare(a, b));
}

export function groupEditor(site) {
  editor.fieldOf('group').value = (site && site.group) || '';
  const options = siteGroupNames(state.book.sites).map((name) => {
    const option = document.createElement('option');
    option.value = name;
    return option;
  });
  $('site-group-options').replaceChildren(...options);
  groupSuggestion();
}

// A name such as "Work / Web" on a server without a group was most likely
// typed, or imported, before groups existed. Only a saved server is offered
// the move: a new one is still being named.
function suggestedGroup() {
  if (!editor.editingSite() || editor.fieldOf('group').value.trim() !== '') return null;
  const name = editor.fieldOf('name').value.trim();
  const at = name.lastIndexOf(' / ');
  if (at <= 0) return null;
  const group = groupPath(name.slice(0, at));
  const rest = name.slice(at + 3).trim();
  return group && rest ? { group, name: rest } : null;
}

function groupSuggestion() {
  const suggestion = suggestedGroup();
  $('group-suggestion').hidden = !suggestion;
  $('group-suggestion-text').textContent = suggestion ? t('groups.suggest', suggestion) : '';
}

function applyGroupSuggestion() {
  const suggestion = suggestedGroup();
  if (state.busy || !suggestion) {
    groupSuggestion();
    return;
  }
  // As if typed, so the editor's own input handling sees both changes; the
  // server is saved only when the person saves it.
  for (const [name, value] of [['group', suggestion.group], ['name', suggestion.name]]) {
    editor.fieldOf(name).value = value;
    editor.fieldOf(name).dispatchEvent(new Event('input', { bubbles: true }));
  }
  $('group-suggestion').hidden = true;
  editor.fieldOf('name').focus();
}

function endGroupRenameOnClose() {
  renamingGroup = '';
}

// Binds the editor's group suggestion.
export function wireGroups(area) {
  editor = area;
  for (const name of ['name', 'group']) editor.fieldOf(name).addEventListener('input', groupSuggestion);
  $('group-suggestion-apply').addEventListener('click', applyGroupSuggestion);
  $('connect-dialog').addEventListener('close', endGroupRenameOnClose);
}
