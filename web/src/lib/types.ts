export interface Grid {
  rows: number;
  cols: number;
}

export type Action =
  | { type: 'hotkey'; keys: string[] }
  | { type: 'launchApp'; app: string }
  | { type: 'open'; target: string }
  | { type: 'typeText'; text: string };

export type ActionType = Action['type'];

export type ButtonStyle = 'solid' | 'muted' | 'outline';

export interface BoardButton {
  id: string;
  row: number;
  col: number;
  label: string;
  icon: string;
  color: string;
  action: Action | null;
}

export interface Page {
  id: string;
  name: string;
  buttons: BoardButton[];
}

export interface RemoteSettings {
  enabled: boolean;
  code: string;
}

export type Theme = 'system' | 'light' | 'dark';

export interface Settings {
  toggleHotkey: string;
  alwaysOnTop: boolean;
  theme: string;
  remote: RemoteSettings;
}

export interface Config {
  version: number;
  grid: Grid;
  pages: Page[];
  settings: Settings;
}

export interface RemoteInfo {
  addresses: string[];
  port: number;
}
