// The UI texts (zh-CN, the only language). Groups are added here by the
// features that own them.
export type TextResource = Record<string, Record<string, string>>;

export const zhCN: TextResource = {
  diagnostics: {
    title: "日志与错误排查",
    description: "自动保存播放、缓冲停滞、换源与网络转发日志，最多保留 3 个文件，每个 1 MB。",
    export: "导出日志",
    copy: "复制日志",
    open: "打开日志位置",
    refresh: "刷新",
    clear: "清空日志",
    clear_confirm: "确定清空本机的播放诊断日志吗？清空后无法恢复，不影响歌曲、歌单或播放设置。",
    cleared: "日志已清空",
    exported: "日志已导出",
    file_type: "播放诊断日志",
    preview: "最近 100 条日志",
    empty: "暂无日志，可播放歌曲后刷新。",
    read_failed: "读取日志失败。此功能需要包含日志支持的桌面版本，浏览器预览不可读取本机日志。",
    action_failed: "日志操作失败，请检查桌面版本及文件权限。",
    privacy:
      "日志仅保存在本机，不自动上传；不记录完整播放地址或认证头，但包含歌曲信息及音源主机。下方预览最近 100 条，复制和导出包含全部保留日志。",
  },
  common: {
    copied: "已复制",
  },
  plugin: {
    source_check_http_status: "服务返回 HTTP {{status}}",
    source_check_failed: "音源检测失败",
    source_check_timeout: "检测超时",
    source_check_tls: "证书校验失败",
    source_check_network: "网络连接失败",
    source_check_no_url: "音源未返回播放地址",
    source_check_unsupported_quality: "音源没有可尝试的音质",
    source_check_too_large: "响应体过大",
    source_check_not_audio: "播放地址未返回有效音频响应",
    source_check_invalid_response: "音源返回无效响应",
    source_check_script_error: "音源脚本运行失败",
    source_check_not_loaded: "插件未加载",
    source_check_available: "可用",
  },
};
