// Sync profiles and their schedule, offered to the areas that call them.

import { registerFeature } from '../core/features.js';
import { planActions, updatePlanLabels } from '../compare/logic.js';
import { paletteGroups } from '../workspace/palette-rank.js';
import { loadSyncProfiles, syncHooks, wireSyncProfiles } from './profiles.js';
import { scheduleParts, scheduleStart, wireSchedule } from './schedule.js';

export function wireSync() {
  if (!paletteGroups.includes('Sync profiles')) paletteGroups.splice(paletteGroups.indexOf('Connection tabs'), 0, 'Sync profiles');
  if (!planActions.includes('delete')) planActions.push('delete');
  updatePlanLabels.delete = 'sync.action.delete';
  wireSyncProfiles();
  wireSchedule();
  registerFeature('sync', syncHooks(scheduleParts));
  loadSyncProfiles();
  scheduleStart();
}
