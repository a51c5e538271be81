<#
.SYNOPSIS
  Registers brantle as a scheduled task that starts at boot in its folder.
.DESCRIPTION
  brantle takes no arguments and works in the folder it is started in, so it
  runs as a scheduled task: this script reads brantle-task.xml beside it,
  points the task's command and working directory at -Folder and registers it
  as -TaskName, then starts it. The task runs as SYSTEM unless -User names
  another account; you are then asked for that account's password. The
  account needs read access to the watched logs and write access to the
  folder (tasks.txt, alerts.log and history.dat live there).
  Run it from an elevated PowerShell.
.EXAMPLE
  .\install-task.ps1 -Folder C:\brantle
.EXAMPLE
  .\install-task.ps1 -Folder D:\tools\brantle -User 'EXAMPLE\svc-brantle'
#>
[CmdletBinding()]
param(
  [string]$Folder = $PSScriptRoot,
  [string]$TaskName = 'brantle',
  [string]$User = ''
)
$ErrorActionPreference = 'Stop'

$Folder = (Resolve-Path -LiteralPath $Folder).ProviderPath
$exe = Join-Path $Folder 'brantle.exe'
if (-not (Test-Path -LiteralPath $exe -PathType Leaf)) {
  throw "brantle.exe not found in $Folder"
}

[xml]$xml = Get-Content -LiteralPath (Join-Path $PSScriptRoot 'brantle-task.xml') -Raw -Encoding UTF8
$ns = New-Object System.Xml.XmlNamespaceManager($xml.NameTable)
$ns.AddNamespace('t', 'http://schemas.microsoft.com/windows/2004/02/mit/task')
$xml.SelectSingleNode('/t:Task/t:Actions/t:Exec/t:Command', $ns).InnerText = $exe
$xml.SelectSingleNode('/t:Task/t:Actions/t:Exec/t:WorkingDirectory', $ns).InnerText = $Folder

if ($User) {
  $cred = Get-Credential -UserName $User -Message "Password of $User, the account that runs brantle"
  $xml.SelectSingleNode('/t:Task/t:Principals/t:Principal/t:UserId', $ns).InnerText = $cred.UserName
  $xml.SelectSingleNode('/t:Task/t:Principals/t:Principal/t:LogonType', $ns).InnerText = 'Password'
  Register-ScheduledTask -TaskName $TaskName -Xml $xml.OuterXml -User $cred.UserName `
    -Password $cred.GetNetworkCredential().Password -Force | Out-Null
} else {
  Register-ScheduledTask -TaskName $TaskName -Xml $xml.OuterXml -Force | Out-Null
}
Start-ScheduledTask -TaskName $TaskName
Write-Host "Task '$TaskName' registered and started: $exe in $Folder"
