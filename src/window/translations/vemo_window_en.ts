<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AddBanDialog</name>
    <message>
        <source>添加禁止IP</source>
        <translation>Add banned IP</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>IP地址:</source>
        <translation>IP address:</translation>
    </message>
</context>
<context>
    <name>AddUserDialog</name>
    <message>
        <source>添加用户</source>
        <translation>Add user</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>输入用户名:</source>
        <translation>User name:</translation>
    </message>
</context>
<context>
    <name>FolderQuotaBox</name>
    <message>
        <source>配额 (字节):</source>
        <translation>Quota (bytes):</translation>
    </message>
    <message>
        <source>配额 (文件数):</source>
        <translation>Quota (files):</translation>
    </message>
    <message>
        <source>0 = 不限制.</source>
        <translation>0 = no limit.</translation>
    </message>
    <message>
        <source>已用: %1 字节, %2 个文件</source>
        <translation>In use: %1 bytes, %2 files</translation>
    </message>
    <message>
        <source> (正在统计)</source>
        <translation> (still being measured)</translation>
    </message>
</context>
<context>
    <name>GuiThread</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>LogPage</name>
    <message>
        <source>日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>清除日志</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>保存日志为...</source>
        <translation>Save log as...</translation>
    </message>
    <message>
        <source>查看日志...</source>
        <translation>View log...</translation>
    </message>
    <message>
        <source>无法保存日志: </source>
        <translation>Cannot save the log: </translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>信息</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>统计数字</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>设置无效:
</source>
        <translation>Invalid settings:
</translation>
    </message>
    <message>
        <source>无法写入文件:
</source>
        <translation>Cannot write the files:
</translation>
    </message>
</context>
<context>
    <name>PageDialogs</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>PageText</name>
    <message>
        <source> 天 </source>
        <translation> days </translation>
    </message>
    <message>
        <source>时</source>
        <translation> h </translation>
    </message>
    <message>
        <source>分钟</source>
        <translation> min </translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>(0 = 不限制)</source>
        <translation>(0 = no limit)</translation>
    </message>
    <message>
        <source>服务器设置</source>
        <translation>Server settings</translation>
    </message>
    <message>
        <source>启用日志记录</source>
        <translation>Enable logging</translation>
    </message>
    <message>
        <source>端口:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>最大连接用户数:</source>
        <translation>Max. users:</translation>
    </message>
    <message>
        <source>最大下载速度:</source>
        <translation>Max. download speed:</translation>
    </message>
    <message>
        <source>最大上传速度:</source>
        <translation>Max. upload speed:</translation>
    </message>
    <message>
        <source>日志路径:</source>
        <translation>Log path:</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Messages</translation>
    </message>
    <message>
        <source>欢迎消息:</source>
        <translation>Welcome message:</translation>
    </message>
    <message>
        <source>注销消息:</source>
        <translation>Goodbye message:</translation>
    </message>
    <message>
        <source>禁止设置</source>
        <translation>Ban settings</translation>
    </message>
    <message>
        <source>自动禁止</source>
        <translation>Auto-ban</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>次尝试于</source>
        <translation>attempts within</translation>
    </message>
    <message>
        <source>秒内</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>禁止:</source>
        <translation>Ban for:</translation>
    </message>
    <message>
        <source>分钟</source>
        <translation>minutes</translation>
    </message>
    <message>
        <source>(0 = 永久.)</source>
        <translation>(0 = for ever.)</translation>
    </message>
    <message>
        <source>自动禁止IP地址如果有:</source>
        <translation>Ban an IP address automatically after:</translation>
    </message>
    <message>
        <source>IP黑名单:</source>
        <translation>IP blacklist:</translation>
    </message>
    <message>
        <source>选择日志文件</source>
        <translation>Choose the log file</translation>
    </message>
    <message>
        <source>日志文件 (*.log)</source>
        <translation>Log files (*.log)</translation>
    </message>
    <message>
        <source>所有文件 (*.*)</source>
        <translation>All files (*.*)</translation>
    </message>
    <message>
        <source>真的要删除禁止列表中的IP </source>
        <translation>Really remove from the blacklist the IP </translation>
    </message>
</context>
<context>
    <name>StatisticsPage</name>
    <message>
        <source>统计数据</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>总共</source>
        <translation>All time</translation>
    </message>
    <message>
        <source>今天</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>本周</source>
        <translation>This week</translation>
    </message>
    <message>
        <source>本月</source>
        <translation>This month</translation>
    </message>
    <message>
        <source>显示统计数据:</source>
        <translation>Show statistics for:</translation>
    </message>
    <message>
        <source>连接:</source>
        <translation>Connections:</translation>
    </message>
    <message>
        <source>成功登陆:</source>
        <translation>Logins:</translation>
    </message>
    <message>
        <source>登陆失败:</source>
        <translation>Failed logins:</translation>
    </message>
    <message>
        <source>已下载:</source>
        <translation>Downloaded:</translation>
    </message>
    <message>
        <source>发送文件:</source>
        <translation>Files sent:</translation>
    </message>
    <message>
        <source>已上传:</source>
        <translation>Uploaded:</translation>
    </message>
    <message>
        <source>接收文件:</source>
        <translation>Files received:</translation>
    </message>
    <message>
        <source>传输文件:</source>
        <translation>Transfers:</translation>
    </message>
</context>
<context>
    <name>StatusPage</name>
    <message>
        <source>服务器状态</source>
        <translation>Server status</translation>
    </message>
    <message>
        <source>当前运行时间:</source>
        <translation>Running for:</translation>
    </message>
    <message>
        <source>总下载速度:</source>
        <translation>Total download speed:</translation>
    </message>
    <message>
        <source>总上传速度:</source>
        <translation>Total upload speed:</translation>
    </message>
    <message>
        <source>用户状态</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>断开用户</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>禁止用户</source>
        <translation>Ban</translation>
    </message>
    <message>
        <source>IP地址:</source>
        <translation>IP address:</translation>
    </message>
    <message>
        <source>连接时间:</source>
        <translation>Connected for:</translation>
    </message>
    <message>
        <source>当前目录:</source>
        <translation>Current folder:</translation>
    </message>
    <message>
        <source>当前状态:</source>
        <translation>State:</translation>
    </message>
    <message>
        <source>下载速度:</source>
        <translation>Download speed:</translation>
    </message>
    <message>
        <source>上传速度:</source>
        <translation>Upload speed:</translation>
    </message>
    <message>
        <source>服务器正在运行</source>
        <translation>The server is running</translation>
    </message>
    <message>
        <source>服务器不在运行</source>
        <translation>The server is not running</translation>
    </message>
    <message>
        <source>真的要断开用户 &apos;</source>
        <translation>Really disconnect the user &apos;</translation>
    </message>
    <message>
        <source>真的要禁止 IP &apos;</source>
        <translation>Really ban the IP &apos;</translation>
    </message>
</context>
<context>
    <name>TransferTableModel</name>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
</context>
<context>
    <name>UsersPage</name>
    <message>
        <source>读取</source>
        <comment>file</comment>
        <translation>Read</translation>
    </message>
    <message>
        <source>写入</source>
        <comment>file</comment>
        <translation>Write</translation>
    </message>
    <message>
        <source>删除</source>
        <comment>file</comment>
        <translation>Delete</translation>
    </message>
    <message>
        <source>附加</source>
        <comment>file</comment>
        <translation>Append</translation>
    </message>
    <message>
        <source>创建</source>
        <comment>folder</comment>
        <translation>Create</translation>
    </message>
    <message>
        <source>列表</source>
        <comment>folder</comment>
        <translation>List</translation>
    </message>
    <message>
        <source>删除</source>
        <comment>folder</comment>
        <translation>Remove</translation>
    </message>
    <message>
        <source>+子目录</source>
        <comment>folder</comment>
        <translation>+Subfolders</translation>
    </message>
    <message>
        <source>添加用户</source>
        <translation>Add user</translation>
    </message>
    <message>
        <source>删除用户</source>
        <translation>Delete user</translation>
    </message>
    <message>
        <source>用户设置</source>
        <translation>User settings</translation>
    </message>
    <message>
        <source>不需要密码</source>
        <translation>No password needed</translation>
    </message>
    <message>
        <source>启用比例</source>
        <translation>Enable ratio</translation>
    </message>
    <message>
        <source>密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>已下载:</source>
        <translation>Downloaded:</translation>
    </message>
    <message>
        <source>已上传:</source>
        <translation>Uploaded:</translation>
    </message>
    <message>
        <source>最大下载比例:</source>
        <translation>Max. download speed:</translation>
    </message>
    <message>
        <source>最大上传比例:</source>
        <translation>Max. upload speed:</translation>
    </message>
    <message>
        <source>最大连接数:</source>
        <translation>Max. logins:</translation>
    </message>
    <message>
        <source>最大连接用户数:</source>
        <translation>Max. logins per IP:</translation>
    </message>
    <message>
        <source>连接超时时间(秒):</source>
        <translation>Idle time-out (seconds):</translation>
    </message>
    <message>
        <source>0 = 不限制.</source>
        <translation>0 = no limit.</translation>
    </message>
    <message>
        <source>文件访问</source>
        <translation>File access</translation>
    </message>
    <message>
        <source>添加目录</source>
        <translation>Add folder</translation>
    </message>
    <message>
        <source>删除目录</source>
        <translation>Delete folder</translation>
    </message>
    <message>
        <source>文件权限:</source>
        <translation>Files:</translation>
    </message>
    <message>
        <source>目录权限:</source>
        <translation>Folders:</translation>
    </message>
    <message>
        <source>目录:</source>
        <translation>Folders:</translation>
    </message>
    <message>
        <source>已设置密码</source>
        <translation>A password is set</translation>
    </message>
    <message>
        <source>真的要删除用户 &apos;</source>
        <translation>Really delete the user &apos;</translation>
    </message>
    <message>
        <source>真的要删除目录 &apos;</source>
        <translation>Really delete the folder &apos;</translation>
    </message>
    <message>
        <source>允许的地址:</source>
        <translation>Allowed addresses:</translation>
    </message>
    <message>
        <source>禁止的地址:</source>
        <translation>Denied addresses:</translation>
    </message>
</context>
</TS>
