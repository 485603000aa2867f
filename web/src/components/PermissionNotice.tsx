import { ShieldAlert } from '../icons/ui';
import { Btn, Modal } from './ui';

export function PermissionNotice({
  open,
  onOpenChange,
  detail,
  title = 'アクセシビリティの許可が必要です',
  body,
  onOpenSettings,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  detail: string;
  title?: string;
  body: string;
  onOpenSettings?: () => void;
}) {
  return (
    <Modal open={open} onOpenChange={onOpenChange} title={title}>
      <div className="flex gap-3">
        <ShieldAlert className="mt-0.5 h-6 w-6 shrink-0 text-amber-500" />
        <div className="space-y-2 text-sm">
          <p className="font-medium" data-testid="permission-detail">
            {detail}
          </p>
          <p className="text-zinc-600 dark:text-zinc-300">{body}</p>
        </div>
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Btn variant="ghost" onClick={() => onOpenChange(false)}>
          閉じる
        </Btn>
        {onOpenSettings && (
          <Btn variant="primary" onClick={onOpenSettings}>
            設定を開く
          </Btn>
        )}
      </div>
    </Modal>
  );
}
