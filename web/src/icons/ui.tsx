// Interface icons, drawn from the same lucide data as the button icons.
import { LucideIcon } from './lucide';

type P = { className?: string; strokeWidth?: number };

export const ArrowLeft = (p: P) => <LucideIcon name="arrow-left" {...p} />;
export const ArrowRight = (p: P) => <LucideIcon name="arrow-right" {...p} />;
export const Check = (p: P) => <LucideIcon name="check" {...p} />;
export const ChevronDown = (p: P) => <LucideIcon name="chevron-down" {...p} />;
export const FileText = (p: P) => <LucideIcon name="file-text" {...p} />;
export const Folder = (p: P) => <LucideIcon name="folder" {...p} />;
export const FolderOpen = (p: P) => <LucideIcon name="folder-open" {...p} />;
export const Keyboard = (p: P) => <LucideIcon name="keyboard" {...p} />;
export const Link2 = (p: P) => <LucideIcon name="link-2" {...p} />;
export const LoaderCircle = (p: P) => <LucideIcon name="loader-circle" {...p} />;
export const Monitor = (p: P) => <LucideIcon name="monitor" {...p} />;
export const Moon = (p: P) => <LucideIcon name="moon" {...p} />;
export const Pencil = (p: P) => <LucideIcon name="pencil" {...p} />;
export const Play = (p: P) => <LucideIcon name="play" {...p} />;
export const Plus = (p: P) => <LucideIcon name="plus" {...p} />;
export const RefreshCw = (p: P) => <LucideIcon name="refresh-cw" {...p} />;
export const Search = (p: P) => <LucideIcon name="search" {...p} />;
export const Settings = (p: P) => <LucideIcon name="settings" {...p} />;
export const ShieldAlert = (p: P) => <LucideIcon name="shield-alert" {...p} />;
export const Smartphone = (p: P) => <LucideIcon name="smartphone" {...p} />;
export const Sun = (p: P) => <LucideIcon name="sun" {...p} />;
export const Trash2 = (p: P) => <LucideIcon name="trash-2" {...p} />;
export const TriangleAlert = (p: P) => <LucideIcon name="triangle-alert" {...p} />;
export const Unplug = (p: P) => <LucideIcon name="unplug" {...p} />;
export const WifiOff = (p: P) => <LucideIcon name="wifi-off" {...p} />;
export const X = (p: P) => <LucideIcon name="x" {...p} />;
